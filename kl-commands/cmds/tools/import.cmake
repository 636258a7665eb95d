# import of Telegraf and Vector configurations, compiled into kl_commands.
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/import.cpp)
