// A stand-in for the Telegraf-parser plug-in: answers a request of the
// Telegraf ABI from what it read. The parser name decides:
//   "reject"    -> {"error": "unknown data format reject"}
//   "noresults" -> an answer without results
//   "abi2"      -> an answer with abi 2
// Any other parser reads each sample's bytes as lines of
//   name[,tag=value…] field=value[,field=value…]
// where a value ending in "i" after digits is an integer, any other value is
// copied as JSON (1, 1.5, true, "text", null); the name "-" takes the
// request's metric_name. A line "?text" is a warning, "!text" ends the sample
// with the error "line N: text", blank lines are skipped. The line protocol
// is the metric lines as they stood, with a final line feed only when the
// sample had one; the time is the request's default_time. Every record
// carries a member the host does not know.
#include "request_scan.h"

static const char* kExtra = "\"extra\":{\"nested\":[[{\"deep\":[1,2,{}]}]],\"n\":null}";

static int b64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

static size_t decode(const char* p, const char* end, char* out) {
  size_t n = 0;
  unsigned acc = 0;
  int bits = 0;
  for (; p < end; ++p) {
    int v = b64(*p);
    if (v < 0) continue;
    acc = (acc << 6) | (unsigned)v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (char)((acc >> bits) & 0xff);
    }
  }
  return n;
}

// One "k=v,k=v" list as JSON members; values typed as described above.
static void members(const char* p, const char* end, int typed) {
  int first = 1;
  while (p < end) {
    const char* comma = memchr(p, ',', (size_t)(end - p));
    if (!comma) comma = end;
    const char* eq = memchr(p, '=', (size_t)(comma - p));
    if (eq) {
      const char* v = eq + 1;
      size_t vn = (size_t)(comma - v);
      printf("%s\"%.*s\":", first ? "" : ",", (int)(eq - p), p);
      if (!typed) {
        printf("\"%.*s\"", (int)vn, v);
      } else if (vn > 1 && v[vn - 1] == 'i' && (v[0] == '-' || (v[0] >= '0' && v[0] <= '9'))) {
        printf("%.*s", (int)(vn - 1), v);
      } else {
        printf("%.*s", (int)vn, v);
      }
      first = 0;
    }
    p = comma + 1;
  }
}

static void sample(const char* name, const char* name_end, const char* data, size_t n, const char* time,
                   const char* time_end, const char* metric_name, const char* metric_name_end) {
  printf("{\"sample\":%.*s,%s,\"metrics\":[", (int)(name_end - name), name, kExtra);
  static char protocol[1 << 20];
  static char warnings[1 << 16];
  size_t pn = 0, wn = 0;
  char error[256] = "";
  int line = 0, metrics = 0;
  const char* end = data + n;
  for (const char* p = data; p < end && !error[0];) {
    const char* nl = memchr(p, '\n', (size_t)(end - p));
    const char* e = nl ? nl : end;
    ++line;
    if (e > p && *p == '?') {
      wn += (size_t)snprintf(warnings + wn, sizeof warnings - wn, "%s\"%.*s\"", wn ? "," : "", (int)(e - p - 1),
                             p + 1);
    } else if (e > p && *p == '!') {
      snprintf(error, sizeof error, "line %d: %.*s", line, (int)(e - p - 1), p + 1);
    } else if (e > p) {
      const char* space = memchr(p, ' ', (size_t)(e - p));
      if (!space) space = e;
      const char* comma = memchr(p, ',', (size_t)(space - p));
      const char* name_stop = comma ? comma : space;
      printf("%s{\"name\":", metrics ? "," : "");
      if (name_stop - p == 1 && *p == '-' && metric_name) {
        printf("%.*s", (int)(metric_name_end - metric_name), metric_name);
      } else {
        printf("\"%.*s\"", (int)(name_stop - p), p);
      }
      printf(",\"tags\":{");
      if (comma) members(comma + 1, space, 0);
      printf("},\"fields\":{");
      if (space < e) members(space + 1, e, 1);
      printf("},\"time\":%.*s,%s}", (int)(time_end - time), time, kExtra);
      memcpy(protocol + pn, p, (size_t)(e - p));
      pn += (size_t)(e - p);
      if (nl) protocol[pn++] = '\n';
      ++metrics;
    }
    p = nl ? nl + 1 : end;
  }
  printf("],\"line_protocol\":\"");
  for (size_t k = 0; k < pn; ++k) {
    if (protocol[k] == '\n') {
      printf("\\n");
    } else if (protocol[k] == '"' || protocol[k] == '\\') {
      printf("\\%c", protocol[k]);
    } else {
      putchar(protocol[k]);
    }
  }
  printf("\",\"warnings\":[%.*s]", (int)wn, warnings);
  if (error[0]) printf(",\"error\":\"%s\"", error);
  printf("}");
}

int main(void) {
  size_t len;
  char* req = read_request(&len);
  const char *parser_end, *samples_end, *time_end, *metric_name_end = NULL;
  const char* parser = member(req, "parser", &parser_end);
  const char* samples = member(req, "samples", &samples_end);
  const char* time = member(req, "default_time", &time_end);
  const char* metric_name = member(req, "metric_name", &metric_name_end);
  if (!parser || !samples || !time) {
    printf("{\"abi\":1,\"error\":\"no parser, samples or default_time\"}");
    return 0;
  }
  if (holds(parser, parser_end, "\"reject\"")) {
    printf("{\"abi\":1,\"error\":\"unknown data format reject\",\"results\":[]}");
    return 0;
  }
  if (holds(parser, parser_end, "\"noresults\"")) {
    printf("{\"abi\":1,\"telegraf_version\":\"1.30.0\"}");
    return 0;
  }
  printf("{\"abi\":%d,\"telegraf_version\":\"1.30.0\",\"parsers\":[\"influx\",\"json_v2\"],%s,\"results\":[",
         holds(parser, parser_end, "\"abi2\"") ? 2 : 1, kExtra);
  const char* p = samples + 1;
  int first = 1;
  static char data[1 << 20];
  while (p < samples_end && *p == '{') {
    const char* obj_end = value_end(p);
    const char *name_end, *b64_end;
    char saved = *obj_end;
    *(char*)obj_end = '\0';
    const char* name = member(p, "name", &name_end);
    const char* b64_text = member(p, "data_b64", &b64_end);
    size_t n = decode(b64_text + 1, b64_end - 1, data);
    if (!first) printf(",");
    sample(name, name_end, data, n, time, time_end, metric_name, metric_name_end);
    *(char*)obj_end = saved;
    first = 0;
    p = obj_end;
    if (*p == ',') ++p;
  }
  printf("]}\n");
  return 0;
}
