# End-to-end tests of the catalog commands: the built kelvactl against the
# fake server. Included at the end of the top-level directory, once the
# binary and the test harness targets exist.
kl_e2e_test(kl_catalog_e2e_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/catalog_e2e_test.cpp
  DEPS kl_core)
