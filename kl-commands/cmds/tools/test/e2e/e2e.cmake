# End-to-end tests of the plug-in tools: the built kelvactl against the fake
# server serving the test plug-ins. Included at the end of the top-level
# directory, once the binary, the test harness and the plug-ins exist.
if(TARGET kl_test_plugins)
  kl_e2e_test(kl_plugin_e2e_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/plugin_e2e_test.cpp
    DEPS kl_wasm)
endif()
if(TARGET kl_plugin_e2e_test)
  target_compile_definitions(kl_plugin_e2e_test PRIVATE KL_TEST_PLUGIN_DIR="${PROJECT_BINARY_DIR}/tests/plugins")
  add_dependencies(kl_plugin_e2e_test kl_test_plugins)
endif()
