# plug-in tools: telegraf-parse and vector-vrl, compiled into kl_commands.
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/plugin_tools.cpp)
