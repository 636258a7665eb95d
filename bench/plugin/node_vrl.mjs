// Runs a WASI command module once under Node's node:wasi, as kelvactl runs a
// plug-in: the request file on standard input, standard output into a file.
//   node node_vrl.mjs <module.wasm> <request file> <answer file>
import { openSync, readFileSync } from 'node:fs';
import { argv } from 'node:process';
import { WASI } from 'node:wasi';

const [modulePath, requestPath, answerPath] = argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: ['module'],
  env: {},
  stdin: openSync(requestPath, 'r'),
  stdout: openSync(answerPath, 'w'),
  returnOnExit: true,
});
const module = await WebAssembly.compile(readFileSync(modulePath));
// The import object is named by hand: WASI.getImportObject came in Node
// 19.8, and Debian 12's Node is 18.
const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
