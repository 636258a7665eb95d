// A stand-in for the VRL plug-in: answers a request of the VRL ABI from what
// it read. The program text decides:
//   "refuse"   -> {"error": "refused: …"}
//   "broken"   -> the program does not compile (a diagnostic, no results)
//   "warn"     -> compiles with a warning diagnostic
//   "huge error"       -> {"error": 1 MiB of "e"}
//   "huge diagnostics" -> does not compile; its diagnostics text is 1 MiB of
//                         "d" and a line feed
// Each event gives one result: an object event {…} gives the output
// {"processed":true,…} (members in that order); an event holding "drop":true
// is dropped (its output still sent); one holding "fail" gets an error and
// no output; other events are their own output. Every record carries a
// member the host does not know.
#include "request_scan.h"

static const char* kExtra = "\"extra\":{\"nested\":[[{\"deep\":[1,2,{}]}]],\"n\":null}";

static void result(const char* ev, const char* ev_end) {
  int dropped = holds(ev, ev_end, "\"drop\":true");
  int failed = holds(ev, ev_end, "\"fail\"");
  printf("{\"event\":%.*s,", (int)(ev_end - ev), ev);
  if (failed) {
    printf("\"output\":null,");
  } else if (*ev == '{') {
    printf("\"output\":{\"processed\":true%s%.*s,", ev_end - ev > 2 ? "," : "", (int)(ev_end - ev - 1), ev + 1);
  } else {
    printf("\"output\":%.*s,", (int)(ev_end - ev), ev);
  }
  printf("%s,\"dropped\":%s", kExtra, dropped ? "true" : "false");
  if (failed) printf(",\"error\":\"function call error: event failed\"");
  printf("}");
}

int main(void) {
  size_t len;
  char* req = read_request(&len);
  const char *prog_end, *events_end;
  const char* prog = member(req, "program", &prog_end);
  const char* events = member(req, "events", &events_end);
  if (!prog || !events) {
    printf("{\"error\":\"no program or events\"}");
    return 0;
  }
  if (holds(prog, prog_end, "huge error") || holds(prog, prog_end, "huge diagnostics")) {
    const int error = holds(prog, prog_end, "huge error");
    printf(error ? "{\"abi\":1,\"error\":\"" : "{\"vrl_version\":\"0.19.0\",\"abi\":1,\"vector_version\":\"0.40.1\","
                   "\"compiled\":false,\"diagnostics\":[],\"results\":[],\"diagnostics_text\":\"");
    for (int i = 0; i < (1 << 20); ++i) putchar(error ? 'e' : 'd');
    printf(error ? "\"}\n" : "\\n\"}\n");
    return 0;
  }
  if (holds(prog, prog_end, "refuse")) {
    printf("{\"abi\":1,\"error\":\"refused: the program asked for it\"}\n");
    return 0;
  }
  int broken = holds(prog, prog_end, "broken");
  printf("{\"vrl_version\":\"0.19.0\",\"abi\":1,\"vector_version\":\"0.40.1\",%s,\"compiled\":%s,", kExtra,
         broken ? "false" : "true");
  if (broken) {
    printf("\"diagnostics\":[{\"severity\":\"error\",\"code\":100,\"message\":\"unexpected token\","
           "\"labels\":[{\"message\":\"here\",\"primary\":true,\"start\":0,\"end\":6,%s}],\"notes\":[\"see the "
           "docs\"],%s}],\"diagnostics_text\":\"error[E100]: unexpected token\\n\",\"results\":[]}",
           kExtra, kExtra);
    return 0;
  }
  if (holds(prog, prog_end, "warn")) {
    printf("\"diagnostics\":[[\"warning\",200,\"unused value\"]],\"diagnostics_text\":\"warning[E200]: unused "
           "value\\n\",");
  }
  printf("\"results\":[");
  const char* p = events + 1;  // after "["
  int first = 1;
  while (p < events_end && *p != ']') {
    if (*p == ',') ++p;
    const char* end = value_end(p);
    if (!first) printf(",");
    result(p, end);
    first = 0;
    p = end;
  }
  printf("]}\n");
  return 0;
}
