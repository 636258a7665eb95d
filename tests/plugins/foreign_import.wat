;; Imports a function that WASI preview 1 does not have.
(module
  (import "wasi_snapshot_preview1" "not_a_wasi_function" (func (param i32) (result i32)))
  (memory (export "memory") 1)
  (func (export "_start")))
