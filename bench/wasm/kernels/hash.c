// Kernel: a byte-wise hash loop (FNV-1a and a 64-bit mix) over a buffer.
#include <stdint.h>
#include <stdio.h>

static uint8_t buf[1 << 16];

int main(void) {
  for (unsigned i = 0; i < sizeof buf; ++i) buf[i] = (uint8_t)(i * 2654435761u >> 13);
  uint64_t h = 1469598103934665603ull, m = 0;
  for (int round = 0; round < 400; ++round) {
    for (unsigned i = 0; i < sizeof buf; ++i) {
      h = (h ^ buf[i]) * 1099511628211ull;
      m += h >> 7 ^ (m << 3);
    }
    buf[round & 0xFFFF] ^= (uint8_t)h;
  }
  printf("%016llx %016llx\n", (unsigned long long)h, (unsigned long long)m);
  return 0;
}
