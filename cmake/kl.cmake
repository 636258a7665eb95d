# Shared build helpers: every project target gets the same warnings and the
# repository root as its include directory (includes read "kl-core/…").

add_library(kl_warnings INTERFACE)
target_compile_options(kl_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Werror>
  # g++ 12 at -O3 reports overlapping copies inside libstdc++'s own string
  # concatenation that cannot happen (a known false positive of that
  # release); it stays a warning there instead of failing the build.
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=restrict>)
target_include_directories(kl_warnings INTERFACE ${PROJECT_SOURCE_DIR})

# kl_library(<target> SOURCES <files…> [DEPS <targets…>])
function(kl_library target)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${KL_SOURCES})
  target_link_libraries(${target} PUBLIC kl_warnings ${KL_DEPS})
endfunction()

# kl_test(<target> SOURCES <files…> [DEPS <targets…>])
# One GoogleTest binary; its cases are registered one by one with CTest.
function(kl_test target)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${KL_SOURCES})
  target_link_libraries(${target} PRIVATE kl_warnings ${KL_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE KL_FIXTURES_DIR="${KL_FIXTURES_DIR}")
  # NO_PRETTY_VALUES: a parameterised case is named by its index or its name
  # generator, never by the printed bytes of its parameter.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "KL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# kl_e2e_test(<target> SOURCES <files…> [DEPS <targets…>])
# A kl_test of the built kelvactl run as a child process against the fake
# server (KELVACTL_BINARY names it); nothing when those targets are missing.
function(kl_e2e_test target)
  cmake_parse_arguments(KL "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT (KL_BUILD_TESTS AND TARGET kelvactl AND TARGET kl_fake_server AND TARGET kl_child_process))
    return()
  endif()
  kl_test(${target} SOURCES ${KL_SOURCES} DEPS kl_child_process kl_fake_server ${KL_DEPS})
  target_compile_definitions(${target} PRIVATE KELVACTL_BINARY="$<TARGET_FILE:kelvactl>")
  add_dependencies(${target} kelvactl)
endfunction()
