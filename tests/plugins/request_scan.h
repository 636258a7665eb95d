// Small helpers of the test plug-ins that answer from their request: the
// whole standard input, and a scan of the compact JSON the host writes.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The whole of standard input, NUL-terminated.
static char* read_request(size_t* length) {
  size_t cap = 1 << 16, len = 0, n;
  char* buf = malloc(cap + 1);
  while ((n = fread(buf + len, 1, cap - len, stdin)) > 0) {
    len += n;
    if (len == cap) {
      cap *= 2;
      buf = realloc(buf, cap + 1);
    }
  }
  buf[len] = '\0';
  *length = len;
  return buf;
}

// The end of the JSON value starting at `p` (one past its last byte).
static const char* value_end(const char* p) {
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p)
      if (*p == '\\') ++p;
    return *p ? p + 1 : p;
  }
  if (*p == '[' || *p == '{') {
    int depth = 0;
    for (; *p; ++p) {
      if (*p == '"') {
        p = value_end(p) - 1;
      } else if (*p == '[' || *p == '{') {
        ++depth;
      } else if (*p == ']' || *p == '}') {
        if (--depth == 0) return p + 1;
      }
    }
    return p;
  }
  while (*p && *p != ',' && *p != ']' && *p != '}') ++p;
  return p;
}

// The value of the member `"key":` of the request, or NULL; *end is set to
// one past it. A member name cannot occur unescaped inside a string value.
static const char* member(const char* request, const char* key, const char** end) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"%s\":", key);
  const char* p = strstr(request, pattern);
  if (!p) return NULL;
  p += strlen(pattern);
  *end = value_end(p);
  return p;
}

// Whether the bytes [p, end) hold `needle`.
static int holds(const char* p, const char* end, const char* needle) {
  size_t n = strlen(needle);
  for (; p + n <= end; ++p)
    if (memcmp(p, needle, n) == 0) return 1;
  return 0;
}
