// The JavaScript benchmark's driver: evaluates a script with QuickJS. The
// script's `print` writes a line to `out`; its global `scale` multiplies the
// work. As a WASI command it reads the script from standard input and takes
// the scale as its first argument; natively the benchmark calls
// quickjs_bench_run itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quickjs.h"

static JSValue js_print(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv) {
  FILE* out = JS_GetContextOpaque(ctx);
  (void)this_val;
  for (int i = 0; i < argc; i++) {
    const char* s = JS_ToCString(ctx, argv[i]);
    if (!s) return JS_EXCEPTION;
    if (i) fputc(' ', out);
    fputs(s, out);
    JS_FreeCString(ctx, s);
  }
  fputc('\n', out);
  return JS_UNDEFINED;
}

// 0 when the script ran to its end; 1 after printing its exception to stderr.
int quickjs_bench_run(const char* script, size_t len, double scale, FILE* out) {
  char* text = malloc(len + 1);  // QuickJS wants the source NUL-terminated
  if (!text) return 1;
  memcpy(text, script, len);
  text[len] = 0;
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  JS_SetContextOpaque(ctx, out);
  JSValue global = JS_GetGlobalObject(ctx);
  JS_SetPropertyStr(ctx, global, "print", JS_NewCFunction(ctx, js_print, "print", 1));
  JS_SetPropertyStr(ctx, global, "scale", JS_NewFloat64(ctx, scale));
  JS_FreeValue(ctx, global);
  JSValue result = JS_Eval(ctx, text, len, "workload.js", JS_EVAL_TYPE_GLOBAL);
  int status = 0;
  if (JS_IsException(result)) {
    JSValue e = JS_GetException(ctx);
    const char* s = JS_ToCString(ctx, e);
    fprintf(stderr, "exception: %s\n", s ? s : "(not printable)");
    JS_FreeCString(ctx, s);
    JS_FreeValue(ctx, e);
    status = 1;
  }
  JS_FreeValue(ctx, result);
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  free(text);
  fflush(out);
  return status;
}

#if defined(__wasi__)
int main(int argc, char** argv) {
  size_t cap = 1 << 16, len = 0;
  char* buf = malloc(cap);
  for (size_t n; buf && (n = fread(buf + len, 1, cap - len, stdin)) > 0;) {
    len += n;
    if (len == cap) buf = realloc(buf, cap *= 2);
  }
  if (!buf) return 1;
  int status = quickjs_bench_run(buf, len, argc > 1 ? atof(argv[1]) : 1, stdout);
  free(buf);
  return status;
}
#endif
