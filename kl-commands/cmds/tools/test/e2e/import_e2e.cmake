# End-to-end tests of import: the built kelvactl on hand-made working copies,
# the fake server standing by to show that nothing is sent. Included at the
# end of the top-level directory, once the binary and the harness exist.
kl_e2e_test(kl_import_e2e_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/import_e2e_test.cpp
  DEPS kl_spec kl_core)
