// Kernel: sorting integers (quicksort with insertion sort below 16) and a
// merge pass, over pseudo-random data.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define N 400000
static int32_t a[N], tmp[N];

static void insertion(int32_t* v, int n) {
  for (int i = 1; i < n; ++i) {
    int32_t x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) { v[j + 1] = v[j]; --j; }
    v[j + 1] = x;
  }
}

static void quick(int32_t* v, int n) {
  while (n > 16) {
    int32_t p = v[n / 2];
    int i = 0, j = n - 1;
    while (i <= j) {
      while (v[i] < p) ++i;
      while (v[j] > p) --j;
      if (i <= j) { int32_t t = v[i]; v[i] = v[j]; v[j] = t; ++i; --j; }
    }
    if (j + 1 < n - i) { quick(v, j + 1); v += i; n -= i; }
    else { quick(v + i, n - i); n = j + 1; }
  }
  insertion(v, n);
}

int main(void) {
  uint32_t s = 12345;
  uint64_t sum = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < N; ++i) { s = s * 1664525u + 1013904223u; a[i] = (int32_t)(s >> 1); }
    quick(a, N);
    // Merge the two sorted halves of a shuffled copy, as a second pattern.
    for (int i = 0; i < N; ++i) tmp[i] = a[(int)(((int64_t)i * 7919) % N)];
    quick(tmp, N / 2);
    quick(tmp + N / 2, N - N / 2);
    for (int i = 0; i < N; i += 997) sum += (uint64_t)a[i] ^ (uint64_t)tmp[i];
  }
  for (int i = 1; i < N; ++i) if (a[i - 1] > a[i]) { puts("unsorted"); return 1; }
  printf("%llu\n", (unsigned long long)sum);
  return 0;
}
