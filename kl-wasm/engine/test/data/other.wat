;; The instance that calls.wat calls into: its memory holds 11 at 0.
(module
  (memory 1)
  (data (i32.const 0) "\0b")
  (func (export "get") (result i32) (i32.load8_u (i32.const 0))))
