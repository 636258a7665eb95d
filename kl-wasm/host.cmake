# The plug-in host, built on the engine in engine/.
kl_library(kl_wasm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/capture_pipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/default_time.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/siphash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/telegraf_messages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vrl_messages.cpp
  DEPS kl_wasm_engine kl_io kl_output kl_core fmt::fmt OpenSSL::Crypto Threads::Threads)

if(KL_BUILD_TESTS)
  kl_test(kl_wasm_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/test/capture_pipe_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/default_time_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/module_cache_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/module_key_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/plugin_error_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/plugin_run_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/runtime_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/telegraf_messages_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/test/vrl_messages_test.cpp
    DEPS kl_wasm)
  # Where the test plug-ins are built (see tests/plugins).
  target_compile_definitions(kl_wasm_test PRIVATE
    KL_TEST_PLUGIN_DIR="${PROJECT_BINARY_DIR}/tests/plugins")
endif()

# The test plug-ins the host's tests run. tests/ may not have joined the build
# (it needs a CMakeLists.txt of its own), so they are built from here.
if(KL_BUILD_TESTS AND NOT TARGET kl_test_plugins)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/plugins ${PROJECT_BINARY_DIR}/tests/plugins)
endif()
if(KL_BUILD_TESTS)
  add_dependencies(kl_wasm_test kl_test_plugins)
endif()
