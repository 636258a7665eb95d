// Writes a line on standard error, then traps (unreachable).
#include <stdio.h>

int main(void) {
  fputs("about to trap\n", stderr);
  __builtin_trap();
}
