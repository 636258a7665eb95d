// Request {"pages": N}: asks for N more pages of linear memory and answers
// with what memory.grow gave back and the memory's size afterwards, in pages.
// Request {"malloc": N}: allocates N bytes and answers whether it got them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char req[256] = {0};
  fread(req, 1, sizeof req - 1, stdin);
  const char* m = strstr(req, "\"malloc\"");
  if (m) {
    unsigned long n = strtoul(strchr(m, ':') + 1, NULL, 10);
    // Kept in a volatile so the compiler cannot drop the allocation.
    void* volatile p = malloc(n);
    printf("{\"allocated\":%s}", p ? "true" : "false");
    return 0;
  }
  const char* p = strstr(req, "\"pages\"");
  long pages = p ? atol(strchr(p, ':') + 1) : 0;
  long before = (long)__builtin_wasm_memory_size(0);
  long got = (long)__builtin_wasm_memory_grow(0, (unsigned long)pages);
  long after = (long)__builtin_wasm_memory_size(0);
  printf("{\"before\":%ld,\"grow\":%ld,\"after\":%ld}", before, got, after);
  return 0;
}
