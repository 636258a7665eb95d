// Kernel: a JSON-like tokenizer and parser over generated text: objects,
// arrays, strings with escapes, integers and decimals.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static char text[1 << 20];
static int len;

static void gen(void) {
  uint32_t s = 7;
  len = 0;
  text[len++] = '[';
  while (len < (int)sizeof text - 200) {
    s = s * 1103515245u + 12345u;
    len += sprintf(text + len, "{\"id\":%u,\"name\":\"item\\\"%u\",\"v\":%u.%02u,\"tags\":[\"a\",\"b\",%u],\"ok\":true},",
                   s % 100000, s % 977, s % 1000, s % 100, s % 7);
  }
  text[len - 1] = ']';
}

typedef struct { const char* p; uint64_t strings, numbers, objects, sum; } P;

static void ws(P* p) { while (*p->p == ' ' || *p->p == '\n') p->p++; }
static void value(P* p);

static void string(P* p) {
  p->p++;
  while (*p->p != '"') { if (*p->p == '\\') p->p++; p->p++; }
  p->p++;
  p->strings++;
}

static void number(P* p) {
  uint64_t v = 0;
  while (*p->p >= '0' && *p->p <= '9') v = v * 10 + (uint64_t)(*p->p++ - '0');
  if (*p->p == '.') { p->p++; while (*p->p >= '0' && *p->p <= '9') v = v * 10 + (uint64_t)(*p->p++ - '0'); }
  p->sum += v;
  p->numbers++;
}

static void value(P* p) {
  ws(p);
  char c = *p->p;
  if (c == '{') {
    p->p++;
    p->objects++;
    for (;;) {
      ws(p); string(p); ws(p); p->p++; value(p); ws(p);
      if (*p->p++ == '}') break;
    }
  } else if (c == '[') {
    p->p++;
    for (;;) { value(p); ws(p); if (*p->p++ == ']') break; }
  } else if (c == '"') {
    string(p);
  } else if (c == 't') {
    p->p += 4;
  } else {
    number(p);
  }
}

int main(void) {
  gen();
  P total = {0};
  for (int round = 0; round < 30; ++round) {
    P p = {text, 0, 0, 0, 0};
    value(&p);
    total.strings += p.strings; total.numbers += p.numbers; total.objects += p.objects; total.sum += p.sum;
  }
  printf("%llu %llu %llu %llu\n", (unsigned long long)total.strings, (unsigned long long)total.numbers,
         (unsigned long long)total.objects, (unsigned long long)total.sum);
  return 0;
}
