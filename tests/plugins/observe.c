// Answers with what the module can observe of its host: arguments,
// environment, the request's length, the wall clock and its resolution, the
// monotonic clock, two draws of 20 random bytes and whether a file opens.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void hex(const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) printf("%02x", b[i]);
}

int main(int argc, char** argv) {
  static char req[1 << 16];
  size_t len = 0, n;
  while ((n = fread(req, 1, sizeof req, stdin)) > 0) len += n;

  int envc = 0;
  for (char** e = environ; e && *e; ++e) ++envc;

  struct timespec wall, res, m1, m2;
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_getres(CLOCK_REALTIME, &res);
  clock_gettime(CLOCK_MONOTONIC, &m1);
  clock_gettime(CLOCK_MONOTONIC, &m2);

  unsigned char r1[20], r2[20];
  int rc1 = getentropy(r1, sizeof r1), rc2 = getentropy(r2, sizeof r2);

  FILE* f = fopen("/etc/passwd", "r");

  printf("{\"argc\":%d,\"argv0\":\"%s\",\"envc\":%d,\"request_len\":%zu,", argc,
         argc > 0 ? argv[0] : "", envc, len);
  printf("\"wall\":[%lld,%ld],\"resolution\":[%lld,%ld],\"monotonic_ok\":%s,",
         (long long)wall.tv_sec, wall.tv_nsec, (long long)res.tv_sec, res.tv_nsec,
         (m2.tv_sec > m1.tv_sec || (m2.tv_sec == m1.tv_sec && m2.tv_nsec >= m1.tv_nsec)) &&
                 m1.tv_sec + m1.tv_nsec > 0
             ? "true"
             : "false");
  printf("\"random\":[\"");
  if (rc1 == 0) hex(r1, sizeof r1);
  printf("\",\"");
  if (rc2 == 0) hex(r2, sizeof r2);
  printf("\"],\"file_opened\":%s}", f ? "true" : "false");
  return 0;
}
