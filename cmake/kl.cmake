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
  set_property(GLOBAL APPEND PROPERTY KL_LIBRARIES ${target})
endfunction()

# kl_layering_test(<test name>)
# Once every library is defined: a CMake-script test (cmake/check_layering.cmake)
# that fails when a library's file includes a header of a library that links
# it, directly or through others. A library's files are its sources and the
# headers beside them, test/ folders left out; the layout it checks against is
# written at configure time, the includes are read when the test runs.
function(kl_layering_test name)
  get_property(libraries GLOBAL PROPERTY KL_LIBRARIES)
  set(text "set(KL_LIBRARIES ${libraries})\n")
  foreach(library ${libraries})
    get_target_property(dir ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    set(files)
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
      if(NOT inside)
        continue()
      endif()
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      if(NOT path MATCHES "(^|/)test/")
        list(APPEND files ${path})
      endif()
    endforeach()
    get_target_property(links ${library} LINK_LIBRARIES)
    set(linked)
    foreach(link ${links})
      if(link IN_LIST libraries)
        list(APPEND linked ${link})
      endif()
    endforeach()
    string(APPEND text "set(KL_SOURCES_${library} ${files})\nset(KL_LINKS_${library} ${linked})\n")
  endforeach()
  set(layout ${PROJECT_BINARY_DIR}/library_layering.cmake)
  file(WRITE ${layout} "${text}")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DLAYOUT=${layout}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake)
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

# kl_soname(<variable> <imported library target>)
# The soname of a shared library ("libcurl.so.4"): the name the program opens
# it by when it loads the library itself (kelvactl/lazy/).
function(kl_soname variable target)
  get_target_property(location ${target} LOCATION)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${location} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCH "SONAME +([^\n]+)" found "${dump}")
  if(NOT rc EQUAL 0 OR NOT found)
    message(FATAL_ERROR "cannot read the soname of ${location} (${target})")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
