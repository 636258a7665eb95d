# The admin commands, compiled into kl_commands (see kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/admin.cpp)
