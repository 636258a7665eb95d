// Shows its request: copies standard input to standard error and exits with
// code 3, so the host's error text carries the request bytes.
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  static char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) {
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(2, buf + off, (size_t)(n - off));
      if (w <= 0) exit(1);
      off += w;
    }
  }
  exit(3);
}
