// Compiles a script in QuickJS-ng as the journey checker does (a fresh
// instance, runtime and context; a global script "journey.js", compiled
// only), in Node's WebAssembly through the package's Emscripten loader, and
// prints the milliseconds of the module compile, the best of the set-up and
// of the script's compile, the first script compile (before Node's
// optimising tiers have seen the module's code), and the compile's outcome.
//
//   node node_check.cjs <emscripten-module.cjs> <script file> [runs]
const fs = require('node:fs');
const path = require('node:path');

async function main() {
  const [loaderPath, scriptPath, runsText] = process.argv.slice(2);
  const QuickJSRaw = require(loaderPath);
  const script = fs.readFileSync(scriptPath);
  const runs = Number(runsText ?? 3);
  const bytes = fs.readFileSync(path.join(path.dirname(loaderPath), 'emscripten-module.wasm'));
  let t = performance.now();
  const module = await WebAssembly.compile(bytes);
  const compileModule = performance.now() - t;
  let bestSetup = Infinity;
  let bestCompile = Infinity;
  let firstCompile = -1;
  let outcome = 'ok';
  for (let i = 0; i < runs; ++i) {
    t = performance.now();
    const m = await QuickJSRaw({
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
        return {};
      },
    });
    const rt = m._QTS_NewRuntime();
    m._QTS_RuntimeSetMemoryLimit(rt, 64 << 20);
    m._QTS_RuntimeSetMaxStackSize(rt, 64 << 10);
    const ctx = m._QTS_NewContext(rt, 0);
    const setup = performance.now() - t;

    t = performance.now();
    const code = m._malloc(script.length + 1);
    m.HEAPU8.set(script, code);
    m.HEAPU8[code + script.length] = 0;
    const name = m._malloc(16);
    m.stringToUTF8('journey.js', name, 16);
    const value = m._QTS_Eval(ctx, code, script.length, name, 0, 32);
    const compile = performance.now() - t;
    const exception = m._QTS_ResolveException(ctx, value);
    if (exception) {
      const text = m._QTS_GetString(ctx, exception);
      outcome = m.UTF8ToString(text);
      m._QTS_FreeCString(ctx, text);
      m._QTS_FreeValuePointer(ctx, exception);
    }
    m._QTS_FreeValuePointer(ctx, value);
    m._free(name);
    m._free(code);
    m._QTS_FreeContext(ctx);
    m._QTS_FreeRuntime(rt);
    bestSetup = Math.min(bestSetup, setup);
    bestCompile = Math.min(bestCompile, compile);
    if (i === 0) firstCompile = compile;
  }
  process.stdout.write(`${compileModule.toFixed(3)} ${bestSetup.toFixed(3)} ${bestCompile.toFixed(3)} ${firstCompile.toFixed(3)} ${outcome}\n`);
}

main().catch((e) => {
  process.stderr.write(`${e.stack ?? e}\n`);
  process.exit(1);
});
