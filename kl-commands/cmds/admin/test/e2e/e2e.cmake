# End-to-end tests of the administration commands: the built kelvactl against
# the fake server. Included at the end of the top-level directory, once the
# binary and the test harness targets exist.
if(KL_BUILD_TESTS AND TARGET kelvactl AND TARGET kl_fake_server AND TARGET kl_child_process)
  kl_test(kl_admin_e2e_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/access_e2e_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lists_e2e_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/platform_e2e_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/users_e2e_test.cpp
    DEPS kl_child_process kl_fake_server kl_core)
  target_compile_definitions(kl_admin_e2e_test PRIVATE KELVACTL_BINARY="$<TARGET_FILE:kelvactl>")
  add_dependencies(kl_admin_e2e_test kelvactl)
endif()
