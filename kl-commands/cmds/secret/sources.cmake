# The secret commands, compiled into kl_commands (see kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/secret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/views.cpp)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/secret_test.cpp)
# OPENSSL_cleanse for the copies of a secret value.
list(APPEND KL_COMMANDS_LINK OpenSSL::Crypto)
# The end-to-end tests need the kelvactl binary, defined after this folder.
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL include \"${CMAKE_CURRENT_LIST_DIR}/test/e2e/e2e.cmake\")")
