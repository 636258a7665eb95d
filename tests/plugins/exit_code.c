// Request {"code": N}: answers on standard output, says goodbye on standard
// error and ends the process with exit code N (WASI proc_exit).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char req[256] = {0};
  fread(req, 1, sizeof req - 1, stdin);
  const char* p = strstr(req, "\"code\"");
  int code = p ? atoi(strchr(p, ':') + 1) : 0;
  printf("{\"exited\":%d}", code);
  fflush(stdout);
  fprintf(stderr, "exiting with %d\n", code);
  exit(code);
}
