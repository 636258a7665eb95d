;; Calls, returns and the locals a call leaves unzeroed. Each `t_*` export
;; first runs $dirty, whose frames fill the value stack with -1, so that the
;; function called next at the same place finds garbage in any slot that
;; its call does not zero.
(module
  (import "host" "tick" (func $tick))
  (import "other" "get" (func $other_get (result i32)))
  (global $count (export "count") (mut i32) (i32.const 0))
  (memory 1)
  (data (i32.const 0) "\16")
  (type $to_i32 (func (result i32)))
  (table funcref (elem $other_get))

  (func $dirty (param $n i32)
    (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
    (local.set 1 (i64.const -1)) (local.set 2 (i64.const -1)) (local.set 3 (i64.const -1))
    (local.set 4 (i64.const -1)) (local.set 5 (i64.const -1)) (local.set 6 (i64.const -1))
    (local.set 7 (i64.const -1)) (local.set 8 (i64.const -1)) (local.set 9 (i64.const -1))
    (local.set 10 (i64.const -1)) (local.set 11 (i64.const -1)) (local.set 12 (i64.const -1))
    (local.set 13 (i64.const -1)) (local.set 14 (i64.const -1)) (local.set 15 (i64.const -1))
    (local.set 16 (i64.const -1))
    (if (local.get $n) (then (call $dirty (i32.sub (local.get $n) (i32.const 1))))))

  ;; Written in a block that a branch may leave first.
  (func $after_block (param $c i32) (result i32) (local $x i32)
    (block (br_if 0 (local.get $c)) (local.set $x (i32.const 7)))
    (local.get $x))
  ;; Written in the then arm only, or in the else arm only.
  (func $after_then (param $c i32) (result i32) (local $x i32)
    (if (local.get $c) (then (local.set $x (i32.const 5))))
    (local.get $x))
  (func $after_else (param $c i32) (result i32) (local $x i32)
    (if (local.get $c) (then) (else (local.set $x (i32.const 6))))
    (local.get $x))
  ;; Read before the write in a loop's body: 0 + 1 + … + (n - 1).
  (func $loop_sum (param $n i32) (result i32) (local $x i32) (local $acc i32)
    (loop $l
      (local.set $acc (i32.add (local.get $acc) (local.get $x)))
      (local.set $x (i32.add (local.get $x) (i32.const 1)))
      (br_if $l (i32.lt_u (local.get $x) (local.get $n))))
    (local.get $acc))
  ;; Written in a nested block, read after it inside the outer one.
  (func $after_nested (param $c i32) (result i32) (local $x i32)
    (block
      (block (br_if 0 (local.get $c)) (local.set $x (i32.const 8)))
      (return (local.get $x)))
    (i32.const -1))
  ;; Left through a br_table before the write.
  (func $after_table (param $c i32) (result i32) (local $x i32)
    (block (block (br_table 0 1 (local.get $c))) (local.set $x (i32.const 9)))
    (local.get $x))
  ;; Written at the top level first: nothing to zero, the value is kept.
  (func $written_first (param $c i32) (result i32) (local $x i32)
    (local.set $x (i32.add (local.get $c) (i32.const 40)))
    (block (br_if 0 (local.get $c)) (local.set $x (i32.const 1)))
    (local.get $x))
  ;; Locals of every width read before any write; v128 as its two halves.
  (func $wide_locals (result i64) (local $a i64) (local $b f64) (local $v v128) (local $f f32)
    (i64.or (i64.or (local.get $a) (i64.reinterpret_f64 (local.get $b)))
            (i64.or (i64.or (i64x2.extract_lane 0 (local.get $v)) (i64x2.extract_lane 1 (local.get $v)))
                    (i64.extend_i32_u (i32.reinterpret_f32 (local.get $f))))))

  (func (export "t_after_block") (param i32) (result i32) (call $dirty (i32.const 4)) (call $after_block (local.get 0)))
  (func (export "t_after_then") (param i32) (result i32) (call $dirty (i32.const 4)) (call $after_then (local.get 0)))
  (func (export "t_after_else") (param i32) (result i32) (call $dirty (i32.const 4)) (call $after_else (local.get 0)))
  (func (export "t_loop_sum") (param i32) (result i32) (call $dirty (i32.const 4)) (call $loop_sum (local.get 0)))
  (func (export "t_after_nested") (param i32) (result i32) (call $dirty (i32.const 4)) (call $after_nested (local.get 0)))
  (func (export "t_after_table") (param i32) (result i32) (call $dirty (i32.const 4)) (call $after_table (local.get 0)))
  (func (export "t_written_first") (param i32) (result i32) (call $dirty (i32.const 4)) (call $written_first (local.get 0)))
  (func (export "t_wide_locals") (result i64) (call $dirty (i32.const 4)) (call $wide_locals))

  ;; Recursion without loops.
  (func $depth (export "depth") (param $n i32) (result i32)
    (if (result i32) (local.get $n)
      (then (i32.add (call $depth (i32.sub (local.get $n) (i32.const 1))) (i32.const 1)))
      (else (i32.const 0))))
  (func $fib (export "fib") (param $n i32) (result i32)
    (if (result i32) (i32.lt_u (local.get $n) (i32.const 2))
      (then (local.get $n))
      (else (i32.add (call $fib (i32.sub (local.get $n) (i32.const 1)))
                     (call $fib (i32.sub (local.get $n) (i32.const 2)))))))
  ;; A large frame: 64 locals a call.
  (func $big (export "big") (param $n i32) (result i32)
    (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
    (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
    (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
    (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
    (if (result i32) (local.get $n)
      (then (call $big (i32.sub (local.get $n) (i32.const 1))))
      (else (i32.const 0))))
  ;; The host moves the epoch past the deadline; the next call is the first
  ;; check, before $bump runs.
  (func $bump (global.set $count (i32.add (global.get $count) (i32.const 1))))
  ;; Into another instance and back: each instance reads its own memory.
  (func (export "cross") (result i32 i32) (call $other_get) (i32.load8_u (i32.const 0)))
  (func (export "cross_indirect") (result i32 i32)
    (call_indirect (type $to_i32) (i32.const 0)) (i32.load8_u (i32.const 0)))
  (func (export "tick_then_call") (call $bump) (call $tick) (call $bump) (call $bump))
)
