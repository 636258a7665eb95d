# End-to-end tests of the change-set commands and the previews: the built
# kelvactl against the fake server. Included at the end of the top-level
# directory, once the binary and the test harness targets exist.
kl_e2e_test(kl_changeset_e2e_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/changeset_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/preview_e2e_test.cpp
  DEPS kl_core)
