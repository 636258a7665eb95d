# The rollout and pin commands, compiled into kl_commands (see kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/rollout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/views.cpp)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/rollout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/views_test.cpp)
# The end-to-end tests need the kelvactl binary, defined after this folder.
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL include \"${CMAKE_CURRENT_LIST_DIR}/test/e2e/e2e.cmake\")")
