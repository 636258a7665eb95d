# Checks the QuickJS-ng module against its pinned SHA-256 digest.
#
# Included: defines kl_check_quickjs_module(<file> <digest>), which stops the
# configuration with a clear message when the file is missing or different.
# Run as a script (cmake -DSOURCE=… -DSHA256=… -DOUTPUT=… -P): checks SOURCE
# and copies it to OUTPUT, failing the build the same way.

function(kl_check_quickjs_module file digest)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The QuickJS-ng module ${file} is missing: run scripts/setup to fetch it.")
  endif()
  file(SHA256 ${file} actual)
  if(NOT actual STREQUAL digest)
    message(FATAL_ERROR "The QuickJS-ng module ${file} has SHA-256 ${actual}, expected ${digest}: "
                        "remove .deps/npm/quickjs-ng-wasmfile and run scripts/setup again.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED SOURCE)
  kl_check_quickjs_module(${SOURCE} ${SHA256})
  file(COPY_FILE ${SOURCE} ${OUTPUT} ONLY_IF_DIFFERENT)
endif()
