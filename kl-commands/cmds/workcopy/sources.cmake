# The working-copy commands, compiled into kl_commands (see
# kl-commands/cmds/CMakeLists.txt).
list(APPEND KL_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/base_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safe_fs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/landing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spec_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/working_copy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stat_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/working_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rebase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp)
list(APPEND KL_COMMANDS_LINK kl_merge3 kl_spec LibArchive::LibArchive Threads::Threads)
list(APPEND KL_COMMANDS_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test/base_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/spec_tree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/rebase_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/landing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/stat_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/overlay_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test/working_paths_test.cpp)
# The end-to-end tests need the kelvactl binary, defined after this folder.
# (EVAL puts this folder's path into the call now; a deferred call's
# arguments are otherwise read when it runs.)
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL include \"${CMAKE_CURRENT_LIST_DIR}/test/e2e/e2e.cmake\")")
