# The plug-in tools telegraf-parse and vector-vrl, compiled into kl_commands;
# the plug-in host (kl_wasm) runs their modules.
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/plugin_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin_tools.cpp)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/plugin_module_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/plugin_report_test.cpp)
list(APPEND KL_COMMANDS_LINK kl_wasm)
# The end-to-end tests need the kelvactl binary and the test plug-ins, defined
# after this folder.
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL include \"${CMAKE_CURRENT_LIST_DIR}/test/e2e/e2e.cmake\")")
