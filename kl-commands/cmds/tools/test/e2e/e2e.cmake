# End-to-end tests of the plug-in tools: the built kelvactl against the fake
# server serving the test plug-ins. Included at the end of the top-level
# directory, once the binary, the test harness and the plug-ins exist.
if(KL_BUILD_TESTS AND TARGET kelvactl AND TARGET kl_fake_server AND TARGET kl_child_process
   AND TARGET kl_test_plugins)
  kl_test(kl_plugin_e2e_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/plugin_e2e_test.cpp
    DEPS kl_child_process kl_fake_server kl_wasm)
  target_compile_definitions(kl_plugin_e2e_test PRIVATE
    KELVACTL_BINARY="$<TARGET_FILE:kelvactl>"
    KL_TEST_PLUGIN_DIR="${PROJECT_BINARY_DIR}/tests/plugins")
  add_dependencies(kl_plugin_e2e_test kelvactl kl_test_plugins)
endif()
