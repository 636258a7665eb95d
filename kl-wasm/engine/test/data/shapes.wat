;; Code shapes the translator folds or fuses: constants and locals read in
;; place, results written into locals, added addresses, scaled indexes,
;; bit tests, compares fused with branches, values carried across blocks and
;; branches, calls and returns. Each export's results are checked in
;; translate_test.cpp.
(module
  (memory 1)
  (global $sp (mut i32) (i32.const 4096))
  (table 2 funcref)
  (elem (i32.const 0) $add3 $sub3)
  (type $t3 (func (param i32 i32 i32) (result i32)))

  ;; i64.store of an immediate that must be sign-extended, then one that
  ;; does not fit 32 bits.
  (func (export "store_i64_immediates") (result i64 i64)
    (i64.store (i32.const 8) (i64.const -2))
    (i64.store (i32.const 16) (i64.const 0x1234567890))
    (i64.load (i32.const 8))
    (i64.load (i32.const 16)))

  (func (export "store_narrow_immediates") (result i32)
    (i32.store (i32.const 32) (i32.const -1))
    (i32.store8 (i32.const 32) (i32.const 0x1ab))
    (i32.store16 (i32.const 34) (i32.const 0x12345))
    (i32.load (i32.const 32)))

  ;; x + c wraps at 32 bits before the offset is added.
  (func (export "load_added_address") (param $p i32) (result i32)
    (i32.store (i32.const 4) (i32.const 77))
    (i32.load offset=0 (i32.add (local.get $p) (i32.const 8))))
  (func (export "store_added_address") (param $p i32) (param $v i32) (result i32)
    (i32.store offset=4 (i32.add (local.get $p) (i32.const 8)) (local.get $v))
    (i32.load (i32.const 12)))

  ;; (x << k) + c and (x << k) + y, shift counts taken mod 32.
  (func (export "shl_add") (param $x i32) (param $y i32) (result i32 i32)
    (i32.add (i32.shl (local.get $x) (i32.const 33)) (i32.const 5))
    (i32.add (local.get $y) (i32.shl (local.get $x) (i32.const 2))))

  ;; The high half of a 64-bit value, shift counts taken mod 64.
  (func (export "high_half") (param $v i64) (result i32 i32)
    (i32.wrap_i64 (i64.shr_u (local.get $v) (i64.const 32)))
    (i32.wrap_i64 (i64.shr_u (local.get $v) (i64.const 100))))

  ;; Bit tests as values, as br_if and as if conditions.
  (func (export "bit_test") (param $x i32) (result i32)
    (local $r i32)
    (local.set $r (i32.eqz (i32.and (local.get $x) (i32.const 4))))
    (block $b
      (br_if $b (i32.and (local.get $x) (i32.const 1)))
      (local.set $r (i32.add (local.get $r) (i32.const 10))))
    (if (i32.eqz (i32.and (local.get $x) (i32.const 2)))
      (then (local.set $r (i32.add (local.get $r) (i32.const 100)))))
    (local.get $r))

  ;; A table index computed as x - 2.
  (func (export "table_index") (param $x i32) (result i32)
    (block $d
      (block $b2
        (block $b1
          (block $b0
            (br_table $b0 $b1 $b2 $d (i32.add (local.get $x) (i32.const -2))))
          (return (i32.const 10)))
        (return (i32.const 11)))
      (return (i32.const 12)))
    (i32.const 13))

  ;; br_table carrying a value down to a lower height, and returning through
  ;; the table.
  (func (export "table_carry") (param $x i32) (result i32)
    (i32.const 1000)
    (block $b (result i32)
      (i32.const 7)
      (i32.const 8)
      (local.get $x)
      (br_table $b 1 $b)
      (drop))
    (i32.add))

  ;; A stack frame taken from and given back to a global.
  (func (export "stack_frame") (result i32 i32)
    (local $f i32)
    (local.set $f (i32.sub (global.get $sp) (i32.const 32)))
    (global.set $sp (local.get $f))
    (i32.store (local.get $f) (i32.const 5))
    (global.set $sp (i32.add (local.get $f) (i32.const 32)))
    (global.get $sp)
    (i32.load (local.get $f)))

  ;; A loop whose variables swap through copies before the back-edge.
  (func (export "fib") (param $n i32) (result i32)
    (local $a i32) (local $b i32) (local $t i32)
    (local.set $b (i32.const 1))
    (block $done
      (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $t (i32.add (local.get $a) (local.get $b)))
        (local.set $a (local.get $b))
        (local.set $b (local.get $t))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
    (local.get $a))

  ;; A local read onto the stack, then overwritten while the read is pending.
  (func (export "pending_reads") (param $x i32) (result i32)
    (local.get $x)
    (local.set $x (i32.add (local.get $x) (i32.const 1)))
    (local.get $x)
    (local.tee $x (i32.const 100))
    (i32.sub)
    (i32.sub))
  ;; The same across a block: the pending read must survive either path.
  (func (export "pending_across_block") (param $x i32) (param $c i32) (result i32)
    (local.get $x)
    (block $b
      (br_if $b (local.get $c))
      (local.set $x (i32.const 50)))
    (local.get $x)
    (i32.mul))

  ;; Constants on the left of operators that do not commute.
  (func (export "constant_left") (param $x i32) (result i32 i32 i32 i32)
    (i32.sub (i32.const 10) (local.get $x))
    (i32.lt_s (i32.const 0) (local.get $x))
    (i32.shl (i32.const 1) (local.get $x))
    (i32.div_u (i32.const 100) (local.get $x)))
  (func (export "compare_branches") (param $x i32) (param $y i32) (result i32)
    (local $r i32)
    (if (i32.lt_u (local.get $x) (local.get $y)) (then (local.set $r (i32.const 1))))
    (if (i32.ge_s (local.get $x) (i32.const -5)) (then (local.set $r (i32.add (local.get $r) (i32.const 2)))))
    (if (i64.gt_u (i64.extend_i32_u (local.get $x)) (i64.const 0xffffffff))
      (then (local.set $r (i32.add (local.get $r) (i32.const 4)))))
    (local.get $r))

  ;; br_if to a block whose value sits lower than the branch's operands.
  (func (export "carry_down") (param $c i32) (result i32)
    (block $b (result i32)
      (i32.const 1)
      (i32.const 2)
      (i32.const 3)
      (br_if $b (local.get $c))
      (drop)
      (drop))
    (i32.const 40)
    (i32.add))

  ;; A conditional return of several values.
  (func (export "return_two") (param $c i32) (result i32 i64)
    (local $v i32)
    (local.set $v (i32.const 9))
    (local.get $v)
    (i64.const -3)
    (br_if 0 (local.get $c))
    (drop)
    (drop)
    (i32.const 1)
    (i64.const 2))

  (func $add3 (param i32 i32 i32) (result i32)
    (i32.add (i32.add (local.get 0) (local.get 1)) (local.get 2)))
  (func $sub3 (param i32 i32 i32) (result i32)
    (i32.sub (i32.sub (local.get 0) (local.get 1)) (local.get 2)))
  ;; Arguments from locals and constants, calls nested in arguments.
  (func (export "calls") (param $x i32) (result i32)
    (call $add3 (local.get $x) (i32.const 10) (call $sub3 (i32.const 100) (local.get $x) (i32.const 1))))
  (func (export "call_indirect") (param $i i32) (param $x i32) (result i32)
    (call_indirect (type $t3) (local.get $x) (i32.const 3) (i32.const 4) (local.get $i)))

  (func (export "select_constants") (param $c i32) (result i32 i64)
    (select (i32.const 3) (i32.const 4) (local.get $c))
    (select (i64.const -1) (i64.const 7) (i32.eqz (local.get $c))))

  ;; A copy loop of 64-bit values, pointer bumps side by side.
  (func (export "copy_words") (param $n i32) (result i64)
    (local $src i32) (local $dst i32) (local $i i32)
    (loop $fill
      (i64.store offset=1024 (i32.shl (local.get $i) (i32.const 3))
                 (i64.mul (i64.extend_i32_u (local.get $i)) (i64.const 0x100000001)))
      (br_if $fill (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (local.get $n))))
    (local.set $src (i32.const 1024))
    (local.set $dst (i32.const 2048))
    (local.set $i (local.get $n))
    (block $done
      (loop $copy
        (br_if $done (i32.eqz (local.get $i)))
        (i64.store (local.get $dst) (i64.load (local.get $src)))
        (local.set $src (i32.add (local.get $src) (i32.const 8)))
        (local.set $dst (i32.add (local.get $dst) (i32.const 8)))
        (local.set $i (i32.add (local.get $i) (i32.const -1)))
        (br $copy)))
    (i64.load (i32.sub (local.get $dst) (i32.const 8))))
)
