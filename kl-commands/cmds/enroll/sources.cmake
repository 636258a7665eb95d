# Agent enrollment (`agent enroll`), compiled into kl_commands (see
# kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/enroll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enroll_files.cpp)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/enroll_test.cpp)
