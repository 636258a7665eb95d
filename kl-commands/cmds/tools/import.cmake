# import of Telegraf and Vector configurations, compiled into kl_commands; the
# conversions are the kl_vector library.
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/import.cpp)
list(APPEND KL_COMMANDS_LINK kl_vector)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/import_command_test.cpp)
# The end-to-end tests need the kelvactl binary, defined after this folder.
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL include \"${CMAKE_CURRENT_LIST_DIR}/test/e2e/import_e2e.cmake\")")
