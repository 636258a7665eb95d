// Request: a JSON array of [fd, size] pairs, e.g. [[1,600],[2,10],[0,3]].
// Each pair with fd 1 or 2 is one write call of `size` bytes (a letter per
// pair: 'a', 'b', …) to that stream, whatever its outcome; [0, code] ends the
// process with that exit code. Writes that fail are counted in the exit code
// of the end (with no [0, code], it is the number of failed writes).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char req[65536];

static const char* next_number(const char* p, long* out) {
  while (*p && (*p < '0' || *p > '9')) ++p;
  if (!*p) return NULL;
  *out = strtol(p, (char**)&p, 10);
  return p;
}

int main(void) {
  size_t len = fread(req, 1, sizeof req - 1, stdin);
  req[len] = 0;
  const char* p = req;
  int failed = 0;
  char letter = 'a';
  long fd, size;
  while ((p = next_number(p, &fd)) && (p = next_number(p, &size))) {
    if (fd == 0) exit((int)size);
    char* buf = malloc((size_t)size);
    if (!buf) return 100;
    memset(buf, letter, (size_t)size);
    if (write((int)fd, buf, (size_t)size) != size) ++failed;
    free(buf);
    ++letter;
  }
  return failed;
}
