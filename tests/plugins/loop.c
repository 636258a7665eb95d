// Never returns: spins in a loop without calls (for time and fuel limits).
#include <stdio.h>

int main(void) {
  fputs("started", stdout);
  fflush(stdout);
  volatile unsigned long n = 0;
  for (;;) n = n + 1;
}
