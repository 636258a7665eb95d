# Copies QuickJS's quickjs.c from IN to OUT with the changes wasm32-wasi needs,
# each guarded by __wasi__ so the native build is unchanged: wasi-libc's
# <malloc.h> and its malloc_usable_size, no Atomics (they need threads), and
# no CONFIG_PRINTF_RNDN, whose directed rounding modes WebAssembly lacks
# (wasi-libc's <fenv.h> defines FE_TONEAREST only).
#   cmake -DIN=<quickjs.c> -DOUT=<patched copy> -P patch.cmake
file(READ ${IN} text)
set(kl_patches
  "#elif defined(__linux__)\n#include <malloc.h>"
  "#elif defined(__linux__) || defined(__wasi__)\n#include <malloc.h>"
  "#elif defined(__linux__)\n    (size_t (*)(const void *))malloc_usable_size,"
  "#elif defined(__linux__) || defined(__wasi__)\n    (size_t (*)(const void *))malloc_usable_size,"
  "#if !defined(EMSCRIPTEN)\n#define CONFIG_ATOMICS"
  "#if !defined(EMSCRIPTEN) && !defined(__wasi__)\n#define CONFIG_ATOMICS"
  "#if !defined(_WIN32)\n/* define it if printf uses the RNDN rounding mode"
  "#if !defined(_WIN32) && !defined(__wasi__)\n/* define it if printf uses the RNDN rounding mode")
list(LENGTH kl_patches n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET kl_patches ${i} from)
  list(GET kl_patches ${j} to)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "patching ${IN}: text not found:\n${from}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
