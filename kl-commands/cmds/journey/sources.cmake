# The journey commands, compiled into kl_commands (see kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/journey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/try.cpp
  ${CMAKE_CURRENT_LIST_DIR}/explore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/views.cpp)
list(APPEND KL_COMMANDS_LINK kl_journey kl_spec)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/journey_views_test.cpp)
# The end-to-end tests need the kelvactl binary, defined after this folder.
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL include \"${CMAKE_CURRENT_LIST_DIR}/test/e2e/e2e.cmake\")")
