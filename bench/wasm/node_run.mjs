// Runs a WASI command in Node's WebAssembly and prints the milliseconds the
// best run took (compilation and instantiation excluded).
//   node node_run.mjs <module.wasm> <runs> [<standard input file> [<args>…]]
// What the module writes in its first run goes to this process's standard
// output, before the figure.
import { closeSync, openSync, readFileSync } from 'node:fs';
import { WASI } from 'node:wasi';
import { argv, stdout } from 'node:process';

const module = await WebAssembly.compile(readFileSync(argv[2]));
const runs = Number(argv[3] ?? 1);
const input = argv[4];
const args = ['module', ...argv.slice(5)];
let best = Infinity;
for (let i = 0; i < runs; ++i) {
  const stdin = input ? openSync(input, 'r') : 0;
  const out = i === 0 ? 1 : openSync('/dev/null', 'w');
  const w = new WASI({ version: 'preview1', args, env: {}, stdin, stdout: out, returnOnExit: true });
  const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: w.wasiImport });
  const t0 = process.hrtime.bigint();
  const code = w.start(instance);
  const t1 = process.hrtime.bigint();
  if (input) closeSync(stdin);
  if (out !== 1) closeSync(out);
  if (code !== 0) {
    process.stderr.write(`exit code ${code}\n`);
    process.exit(1);
  }
  best = Math.min(best, Number(t1 - t0) / 1e6);
}
stdout.write(`${best.toFixed(3)}\n`);
