/* Runs one command and reports how it went on file descriptor 3:
 * "{status} {peak resident KiB} {nanoseconds}\n", the status as the shell
 * gives it (128 + the signal), -1 when it could not start.
 *
 *   kl_bench_spawn PROGRAM [ARGS...]
 *
 * The benchmarks start their commands through it because a child's peak
 * resident memory (ru_maxrss) counts the memory of the process it was
 * started from until it runs its own program: started straight from a
 * benchmark that holds its inputs in memory, every command would seem to
 * hold them too. This program is small, so its children are measured
 * almost alone; the time runs from the start of the child to its end.
 * Plain C, so that it loads nothing but the C library. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fcntl(3, F_SETFD, FD_CLOEXEC);
  const long long start = now_ns();
  pid_t pid = -1;
  int status = 0;
  struct rusage usage = {0};
  int reported = -1;
  if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) == 0) {
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    reported = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const long long took = now_ns() - start;
  dprintf(3, "%d %ld %lld\n", reported, usage.ru_maxrss, took);
  return reported < 0 ? 127 : reported;
}
