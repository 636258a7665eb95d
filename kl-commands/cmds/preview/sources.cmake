# The preview commands, compiled into kl_commands (see kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/views.cpp)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/views_test.cpp)
