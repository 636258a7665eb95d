# End-to-end tests of the administration commands: the built kelvactl against
# the fake server. Included at the end of the top-level directory, once the
# binary and the test harness targets exist.
kl_e2e_test(kl_admin_e2e_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/access_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lists_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/users_e2e_test.cpp
  DEPS kl_core)
