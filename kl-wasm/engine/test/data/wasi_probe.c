// A WASI command used by the engine's tests; argv[1] picks what it does.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

__attribute__((import_module("wasi_snapshot_preview1"), import_name("random_get")))
int wasi_random_get(uint8_t* buf, size_t len);

static volatile int sink;

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  if (!strcmp(what, "echo")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) fwrite(buf, 1, n, stdout);
    printf("|argc=%d argv0=%s\n", argc, argv[0]);
    return 0;
  }
  if (!strcmp(what, "clock")) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("%lld.%09ld\n", (long long)ts.tv_sec, ts.tv_nsec);
    return 0;
  }
  if (!strcmp(what, "random")) {
    uint8_t a[20], b[20];
    wasi_random_get(a, sizeof a);
    wasi_random_get(b, sizeof b);
    for (int i = 0; i < 20; ++i) printf("%02x", a[i]);
    printf(" ");
    for (int i = 0; i < 20; ++i) printf("%02x", b[i]);
    printf("\n");
    return 0;
  }
  if (!strcmp(what, "exit")) {
    fprintf(stderr, "leaving");
    exit(7);
  }
  if (!strcmp(what, "trap")) __builtin_trap();
  if (!strcmp(what, "loop")) {
    for (;;) sink++;
  }
  if (!strcmp(what, "grow")) {
    // Ask for more than any limit the tests set (625 MiB): refused with -1,
    // and a small growth still works afterwards.
    long big = __builtin_wasm_memory_grow(0, 10000);
    long small = __builtin_wasm_memory_grow(0, 1);
    printf("%ld %s\n", big, small > 0 ? "small ok" : "small refused");
    return 0;
  }
  if (!strcmp(what, "sleep")) {
    struct timespec d = {0, 30 * 1000 * 1000};
    nanosleep(&d, NULL);
    printf("slept\n");
    return 0;
  }
  if (!strcmp(what, "files")) {
    int fd = open("/etc/passwd", O_RDONLY);
    printf("open=%d errno=%d\n", fd, fd < 0 ? errno : 0);
    return 0;
  }
  if (!strcmp(what, "flood")) {
    // Writes until the pipe refuses, then reports how far it got on stderr.
    static char line[1000];
    memset(line, 'x', sizeof line);
    long total = 0;
    for (int i = 0; i < 100; ++i) {
      ssize_t w = write(1, line, sizeof line);
      if (w < 0) break;
      total += w;
    }
    fprintf(stderr, "wrote %ld", total);
    return 0;
  }
  return 2;
}
