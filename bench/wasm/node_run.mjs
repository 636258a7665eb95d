// Runs a WASI command in Node's WebAssembly and prints the milliseconds the
// run took (compilation and instantiation excluded).
import { readFileSync } from 'node:fs';
import { WASI } from 'node:wasi';
import { argv, stdout } from 'node:process';

const wasi = new WASI({ version: 'preview1', args: ['module'], env: {}, returnOnExit: true });
const module = await WebAssembly.compile(readFileSync(argv[2]));
const runs = Number(argv[3] ?? 1);
let best = Infinity;
for (let i = 0; i < runs; ++i) {
  const w = new WASI({ version: 'preview1', args: ['module'], env: {}, returnOnExit: true });
  const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: w.wasiImport });
  const t0 = process.hrtime.bigint();
  w.start(instance);
  const t1 = process.hrtime.bigint();
  best = Math.min(best, Number(t1 - t0) / 1e6);
}
stdout.write(`${best.toFixed(3)}\n`);
