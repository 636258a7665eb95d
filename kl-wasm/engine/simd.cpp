// The 128-bit SIMD instructions: their signatures for validation, and their
// execution on the two-slot v128 values of the operand stack. They run
// outside the main dispatch loop through one instruction each (SimdOp for
// arithmetic, SimdMem for memory), which keeps the loop small; plug-in
// modules seldom use them.
#include "kl-wasm/engine/simd.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kl-wasm/engine/numeric.hpp"

namespace kl::wasm::engine {

namespace {

constexpr ValType V = ValType::V128;
constexpr ValType I32 = ValType::I32;
constexpr ValType I64 = ValType::I64;
constexpr ValType F32 = ValType::F32;
constexpr ValType F64 = ValType::F64;

SimdSig sig(std::initializer_list<ValType> pops, ValType push, SimdImm imm = SimdImm::None, std::uint8_t lanes = 0,
            std::uint8_t align = 0) {
  SimdSig s;
  s.npop = static_cast<std::uint8_t>(pops.size());
  std::size_t i = 0;
  for (ValType t : pops) s.pops[i++] = t;
  s.push = push;
  s.imm = imm;
  s.lanes = lanes;
  s.max_align = align;
  return s;
}

}  // namespace

std::optional<SimdSig> simd_signature(std::uint32_t op) {
  const ValType none = static_cast<ValType>(0);
  if (op <= 0x0A) {
    static constexpr std::uint8_t align[] = {4, 3, 3, 3, 3, 3, 3, 0, 1, 2, 3};
    return sig({I32}, V, SimdImm::Mem, 0, align[op]);
  }
  switch (op) {
    case 0x0B: return sig({I32, V}, none, SimdImm::Mem, 0, 4);
    case 0x0C: return std::nullopt;  // v128.const is translated on its own
    case 0x0D: return sig({V, V}, V, SimdImm::Shuffle);
    case 0x0E: return sig({V, V}, V);
    case 0x0F: case 0x10: case 0x11: return sig({I32}, V);
    case 0x12: return sig({I64}, V);
    case 0x13: return sig({F32}, V);
    case 0x14: return sig({F64}, V);
    case 0x15: case 0x16: return sig({V}, I32, SimdImm::Lane, 16);
    case 0x17: return sig({V, I32}, V, SimdImm::Lane, 16);
    case 0x18: case 0x19: return sig({V}, I32, SimdImm::Lane, 8);
    case 0x1A: return sig({V, I32}, V, SimdImm::Lane, 8);
    case 0x1B: return sig({V}, I32, SimdImm::Lane, 4);
    case 0x1C: return sig({V, I32}, V, SimdImm::Lane, 4);
    case 0x1D: return sig({V}, I64, SimdImm::Lane, 2);
    case 0x1E: return sig({V, I64}, V, SimdImm::Lane, 2);
    case 0x1F: return sig({V}, F32, SimdImm::Lane, 4);
    case 0x20: return sig({V, F32}, V, SimdImm::Lane, 4);
    case 0x21: return sig({V}, F64, SimdImm::Lane, 2);
    case 0x22: return sig({V, F64}, V, SimdImm::Lane, 2);
    default: break;
  }
  if (op >= 0x23 && op <= 0x4C) return sig({V, V}, V);
  switch (op) {
    case 0x4D: return sig({V}, V);
    case 0x4E: case 0x4F: case 0x50: case 0x51: return sig({V, V}, V);
    case 0x52: return sig({V, V, V}, V);
    case 0x53: return sig({V}, I32);
    case 0x54: return sig({I32, V}, V, SimdImm::MemLane, 16, 0);
    case 0x55: return sig({I32, V}, V, SimdImm::MemLane, 8, 1);
    case 0x56: return sig({I32, V}, V, SimdImm::MemLane, 4, 2);
    case 0x57: return sig({I32, V}, V, SimdImm::MemLane, 2, 3);
    case 0x58: return sig({I32, V}, none, SimdImm::MemLane, 16, 0);
    case 0x59: return sig({I32, V}, none, SimdImm::MemLane, 8, 1);
    case 0x5A: return sig({I32, V}, none, SimdImm::MemLane, 4, 2);
    case 0x5B: return sig({I32, V}, none, SimdImm::MemLane, 2, 3);
    case 0x5C: return sig({I32}, V, SimdImm::Mem, 0, 2);
    case 0x5D: return sig({I32}, V, SimdImm::Mem, 0, 3);
    case 0x5E: case 0x5F: return sig({V}, V);
    // i8x16
    case 0x60: case 0x61: case 0x62: return sig({V}, V);
    case 0x63: case 0x64: return sig({V}, I32);
    case 0x65: case 0x66: return sig({V, V}, V);
    case 0x67: case 0x68: case 0x69: case 0x6A: return sig({V}, V);
    case 0x6B: case 0x6C: case 0x6D: return sig({V, I32}, V);
    case 0x6E: case 0x6F: case 0x70: case 0x71: case 0x72: case 0x73: return sig({V, V}, V);
    case 0x74: case 0x75: return sig({V}, V);
    case 0x76: case 0x77: case 0x78: case 0x79: return sig({V, V}, V);
    case 0x7A: return sig({V}, V);
    case 0x7B: return sig({V, V}, V);
    case 0x7C: case 0x7D: case 0x7E: case 0x7F: return sig({V}, V);
    // i16x8
    case 0x80: case 0x81: return sig({V}, V);
    case 0x82: return sig({V, V}, V);
    case 0x83: case 0x84: return sig({V}, I32);
    case 0x85: case 0x86: return sig({V, V}, V);
    case 0x87: case 0x88: case 0x89: case 0x8A: return sig({V}, V);
    case 0x8B: case 0x8C: case 0x8D: return sig({V, I32}, V);
    case 0x8E: case 0x8F: case 0x90: case 0x91: case 0x92: case 0x93: return sig({V, V}, V);
    case 0x94: return sig({V}, V);
    case 0x95: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9B: return sig({V, V}, V);
    case 0x9C: case 0x9D: case 0x9E: case 0x9F: return sig({V, V}, V);
    // i32x4
    case 0xA0: case 0xA1: return sig({V}, V);
    case 0xA3: case 0xA4: return sig({V}, I32);
    case 0xA7: case 0xA8: case 0xA9: case 0xAA: return sig({V}, V);
    case 0xAB: case 0xAC: case 0xAD: return sig({V, I32}, V);
    case 0xAE: case 0xB1: case 0xB5: case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: return sig({V, V}, V);
    case 0xBC: case 0xBD: case 0xBE: case 0xBF: return sig({V, V}, V);
    // i64x2
    case 0xC0: case 0xC1: return sig({V}, V);
    case 0xC3: case 0xC4: return sig({V}, I32);
    case 0xC7: case 0xC8: case 0xC9: case 0xCA: return sig({V}, V);
    case 0xCB: case 0xCC: case 0xCD: return sig({V, I32}, V);
    case 0xCE: case 0xD1: case 0xD5: return sig({V, V}, V);
    case 0xD6: case 0xD7: case 0xD8: case 0xD9: case 0xDA: case 0xDB: return sig({V, V}, V);
    case 0xDC: case 0xDD: case 0xDE: case 0xDF: return sig({V, V}, V);
    // f32x4, f64x2
    case 0xE0: case 0xE1: case 0xE3: return sig({V}, V);
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB: return sig({V, V}, V);
    case 0xEC: case 0xED: case 0xEF: return sig({V}, V);
    case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: case 0xF7: return sig({V, V}, V);
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xFE: case 0xFF: return sig({V}, V);
    default: return std::nullopt;
  }
}

namespace {

struct V128 {
  std::uint8_t b[16];
};

V128 get(const std::uint64_t* s) {
  V128 v;
  std::memcpy(v.b, s, 16);
  return v;
}
void put(std::uint64_t* s, const V128& v) { std::memcpy(s, v.b, 16); }

template <class T>
T lane(const V128& v, int i) {
  T x;
  std::memcpy(&x, v.b + i * sizeof(T), sizeof(T));
  return x;
}
template <class T>
void set_lane(V128& v, int i, T x) {
  std::memcpy(v.b + i * sizeof(T), &x, sizeof(T));
}

template <class T, class F>
V128 unary(const V128& a, F f) {
  V128 r;
  for (int i = 0; i < static_cast<int>(16 / sizeof(T)); ++i) set_lane<T>(r, i, static_cast<T>(f(lane<T>(a, i))));
  return r;
}
template <class T, class F>
V128 binary(const V128& a, const V128& b, F f) {
  V128 r;
  for (int i = 0; i < static_cast<int>(16 / sizeof(T)); ++i)
    set_lane<T>(r, i, static_cast<T>(f(lane<T>(a, i), lane<T>(b, i))));
  return r;
}
// A comparison: all ones where it holds.
template <class T, class M, class F>
V128 compare(const V128& a, const V128& b, F f) {
  V128 r;
  for (int i = 0; i < static_cast<int>(16 / sizeof(T)); ++i)
    set_lane<M>(r, i, f(lane<T>(a, i), lane<T>(b, i)) ? static_cast<M>(~M{0}) : M{0});
  return r;
}

template <class T>
T sat(std::int64_t x) {
  if (x < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (x > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

template <class F, class R>
F round_(F x, R r) {
  return std::isnan(x) ? x + x : r(x);
}

// Integer operations common to the four integer shapes; `base` is the
// shape's first opcode of the run add … (see the opcode table).
template <class S>
bool int_arith(std::uint32_t op, const V128& a, const V128& b, V128& r) {
  using U = std::make_unsigned_t<S>;
  using W = std::int64_t;
  switch (op) {
    case 0: r = binary<U>(a, b, [](U x, U y) { return static_cast<U>(x + y); }); return true;
    case 1: r = binary<S>(a, b, [](S x, S y) { return sat<S>(static_cast<W>(x) + static_cast<W>(y)); }); return true;
    case 2: r = binary<U>(a, b, [](U x, U y) { return sat<U>(static_cast<W>(x) + static_cast<W>(y)); }); return true;
    case 3: r = binary<U>(a, b, [](U x, U y) { return static_cast<U>(x - y); }); return true;
    case 4: r = binary<S>(a, b, [](S x, S y) { return sat<S>(static_cast<W>(x) - static_cast<W>(y)); }); return true;
    case 5: r = binary<U>(a, b, [](U x, U y) { return sat<U>(static_cast<W>(x) - static_cast<W>(y)); }); return true;
    default: return false;
  }
}

template <class S>
V128 shift(std::uint32_t kind, const V128& a, std::uint32_t n) {
  using U = std::make_unsigned_t<S>;
  constexpr unsigned bits = sizeof(S) * 8;
  n &= bits - 1;
  if (kind == 0) return unary<U>(a, [n](U x) { return static_cast<U>(x << n); });
  if (kind == 1) return unary<S>(a, [n](S x) { return static_cast<S>(x >> n); });
  return unary<U>(a, [n](U x) { return static_cast<U>(x >> n); });
}

template <class S>
std::uint32_t all_true(const V128& a) {
  for (int i = 0; i < static_cast<int>(16 / sizeof(S)); ++i)
    if (lane<S>(a, i) == 0) return 0;
  return 1;
}
template <class S>
std::uint32_t bitmask(const V128& a) {
  std::uint32_t m = 0;
  for (int i = 0; i < static_cast<int>(16 / sizeof(S)); ++i)
    if (lane<S>(a, i) < 0) m |= 1u << i;
  return m;
}

template <class S>
V128 int_compare(std::uint32_t k, const V128& a, const V128& b) {
  using U = std::make_unsigned_t<S>;
  switch (k) {
    case 0: return compare<S, U>(a, b, [](S x, S y) { return x == y; });
    case 1: return compare<S, U>(a, b, [](S x, S y) { return x != y; });
    case 2: return compare<S, U>(a, b, [](S x, S y) { return x < y; });
    case 3: return compare<U, U>(a, b, [](U x, U y) { return x < y; });
    case 4: return compare<S, U>(a, b, [](S x, S y) { return x > y; });
    case 5: return compare<U, U>(a, b, [](U x, U y) { return x > y; });
    case 6: return compare<S, U>(a, b, [](S x, S y) { return x <= y; });
    case 7: return compare<U, U>(a, b, [](U x, U y) { return x <= y; });
    case 8: return compare<S, U>(a, b, [](S x, S y) { return x >= y; });
    default: return compare<U, U>(a, b, [](U x, U y) { return x >= y; });
  }
}

template <class F, class M>
V128 float_compare(std::uint32_t k, const V128& a, const V128& b) {
  switch (k) {
    case 0: return compare<F, M>(a, b, [](F x, F y) { return x == y; });
    case 1: return compare<F, M>(a, b, [](F x, F y) { return x != y; });
    case 2: return compare<F, M>(a, b, [](F x, F y) { return x < y; });
    case 3: return compare<F, M>(a, b, [](F x, F y) { return x > y; });
    case 4: return compare<F, M>(a, b, [](F x, F y) { return x <= y; });
    default: return compare<F, M>(a, b, [](F x, F y) { return x >= y; });
  }
}

template <class F>
V128 float_binary(std::uint32_t k, const V128& a, const V128& b) {
  switch (k) {
    case 0: return binary<F>(a, b, [](F x, F y) { return x + y; });
    case 1: return binary<F>(a, b, [](F x, F y) { return x - y; });
    case 2: return binary<F>(a, b, [](F x, F y) { return x * y; });
    case 3: return binary<F>(a, b, [](F x, F y) { return x / y; });
    case 4: return binary<F>(a, b, [](F x, F y) { return wasm_min(x, y); });
    case 5: return binary<F>(a, b, [](F x, F y) { return wasm_max(x, y); });
    case 6: return binary<F>(a, b, [](F x, F y) { return y < x ? y : x; });
    default: return binary<F>(a, b, [](F x, F y) { return x < y ? y : x; });
  }
}

template <class F, class Bits>
V128 float_unary(std::uint32_t k, const V128& a) {
  constexpr Bits sign = Bits{1} << (sizeof(Bits) * 8 - 1);
  switch (k) {
    case 0: return unary<Bits>(a, [](Bits x) { return static_cast<Bits>(x & ~sign); });
    case 1: return unary<Bits>(a, [](Bits x) { return static_cast<Bits>(x ^ sign); });
    case 2: return unary<F>(a, [](F x) { return std::sqrt(x); });
    case 3: return unary<F>(a, [](F x) { return round_(x, [](F y) { return std::ceil(y); }); });
    case 4: return unary<F>(a, [](F x) { return round_(x, [](F y) { return std::floor(y); }); });
    case 5: return unary<F>(a, [](F x) { return round_(x, [](F y) { return std::trunc(y); }); });
    default: return unary<F>(a, [](F x) { return round_(x, [](F y) { return std::nearbyint(y); }); });
  }
}

// Narrow, from the wider signed lanes W of a and b into N (saturating).
template <class W, class N>
V128 narrow(const V128& a, const V128& b) {
  V128 r;
  constexpr int n = 16 / sizeof(W);
  for (int i = 0; i < n; ++i) set_lane<N>(r, i, sat<N>(lane<W>(a, i)));
  for (int i = 0; i < n; ++i) set_lane<N>(r, n + i, sat<N>(lane<W>(b, i)));
  return r;
}

// Widen the low or high half of lanes N into W.
template <class N, class W>
V128 extend(const V128& a, bool high) {
  V128 r;
  constexpr int n = 16 / sizeof(W);
  for (int i = 0; i < n; ++i) set_lane<W>(r, i, static_cast<W>(lane<N>(a, i + (high ? n : 0))));
  return r;
}

template <class N, class W>
V128 extmul(const V128& a, const V128& b, bool high) {
  V128 r;
  constexpr int n = 16 / sizeof(W);
  for (int i = 0; i < n; ++i) {
    int k = i + (high ? n : 0);
    set_lane<W>(r, i, static_cast<W>(static_cast<W>(lane<N>(a, k)) * static_cast<W>(lane<N>(b, k))));
  }
  return r;
}

template <class N, class W>
V128 extadd(const V128& a) {
  V128 r;
  constexpr int n = 16 / sizeof(W);
  for (int i = 0; i < n; ++i)
    set_lane<W>(r, i, static_cast<W>(static_cast<W>(lane<N>(a, 2 * i)) + static_cast<W>(lane<N>(a, 2 * i + 1))));
  return r;
}

template <class S>
V128 minmax(std::uint32_t k, const V128& a, const V128& b) {
  using U = std::make_unsigned_t<S>;
  switch (k) {
    case 0: return binary<S>(a, b, [](S x, S y) { return x < y ? x : y; });
    case 1: return binary<U>(a, b, [](U x, U y) { return x < y ? x : y; });
    case 2: return binary<S>(a, b, [](S x, S y) { return x > y ? x : y; });
    default: return binary<U>(a, b, [](U x, U y) { return x > y ? x : y; });
  }
}

template <class S>
V128 iabs(const V128& a) {
  using U = std::make_unsigned_t<S>;
  return unary<S>(a, [](S x) { return x < 0 ? static_cast<S>(U(0) - static_cast<U>(x)) : x; });
}
template <class S>
V128 ineg(const V128& a) {
  using U = std::make_unsigned_t<S>;
  return unary<U>(a, [](U x) { return static_cast<U>(U(0) - x); });
}
template <class S>
V128 imul(const V128& a, const V128& b) {
  using U = std::make_unsigned_t<S>;
  if constexpr (sizeof(S) < 4) {
    return binary<U>(a, b, [](U x, U y) { return static_cast<U>(std::uint32_t{x} * std::uint32_t{y}); });
  } else {
    return binary<U>(a, b, [](U x, U y) { return static_cast<U>(x * y); });
  }
}
template <class U>
V128 avgr(const V128& a, const V128& b) {
  return binary<U>(a, b, [](U x, U y) { return static_cast<U>((std::uint32_t{x} + std::uint32_t{y} + 1) / 2); });
}

}  // namespace

const std::uint32_t* simd_step(const std::uint32_t* ip, std::uint64_t*& sp);
bool simd_mem_step(const std::uint32_t* ip, std::uint8_t* mem, std::uint64_t mem_size, std::uint64_t*& sp);

std::uint32_t simd_imm_words(SimdImm imm) {
  switch (imm) {
    case SimdImm::Lane: return 1;
    case SimdImm::Shuffle: return 4;
    default: return 0;
  }
}

std::uint32_t simd_op_imm_words(std::uint32_t op) {
  auto sig = simd_signature(op);
  return sig ? simd_imm_words(sig->imm) : 0;
}

std::uint64_t* simd_exec(const std::uint32_t* ip, std::uint64_t* sp) {
  simd_step(ip, sp);
  return sp;
}

const std::uint32_t* simd_step(const std::uint32_t* ip, std::uint64_t*& sp) {
  std::uint32_t op = *ip++;
  V128 r{};
  // Unary ops read sp-2, binary sp-4 and sp-2.
  auto un = [&] { return get(sp - 2); };
  auto finish_un = [&](const V128& v) { put(sp - 2, v); };
  auto finish_bin = [&](const V128& v) {
    sp -= 2;
    put(sp - 2, v);
  };
  auto to_i32 = [&](std::uint32_t x, int vslots) {
    sp -= vslots;
    *sp++ = x;
  };
  if (op >= 0x23 && op <= 0x4C) {
    V128 a = get(sp - 4), b = get(sp - 2);
    if (op <= 0x2C) r = int_compare<std::int8_t>(op - 0x23, a, b);
    else if (op <= 0x36) r = int_compare<std::int16_t>(op - 0x2D, a, b);
    else if (op <= 0x40) r = int_compare<std::int32_t>(op - 0x37, a, b);
    else if (op <= 0x46) r = float_compare<float, std::uint32_t>(op - 0x41, a, b);
    else r = float_compare<double, std::uint64_t>(op - 0x47, a, b);
    finish_bin(r);
    return ip;
  }
  switch (op) {
    case 0x0D: {
      V128 a = get(sp - 4), b = get(sp - 2);
      std::uint8_t sel[16];
      std::memcpy(sel, ip, 16);
      for (int i = 0; i < 16; ++i) r.b[i] = sel[i] < 16 ? a.b[sel[i]] : b.b[sel[i] - 16];
      finish_bin(r);
      return ip + 4;
    }
    case 0x0E: {
      V128 a = get(sp - 4), b = get(sp - 2);
      for (int i = 0; i < 16; ++i) r.b[i] = b.b[i] < 16 ? a.b[b.b[i]] : 0;
      finish_bin(r);
      return ip;
    }
    case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: {
      std::uint64_t x = *--sp;
      int size = op == 0x0F ? 1 : op == 0x10 ? 2 : (op == 0x11 || op == 0x13) ? 4 : 8;
      for (int i = 0; i < 16; i += size) std::memcpy(r.b + i, &x, size);
      put(sp, r);
      sp += 2;
      return ip;
    }
    case 0x15: to_i32(static_cast<std::uint32_t>(static_cast<std::int32_t>(lane<std::int8_t>(un(), *ip))), 2); return ip + 1;
    case 0x16: to_i32(lane<std::uint8_t>(un(), *ip), 2); return ip + 1;
    case 0x18: to_i32(static_cast<std::uint32_t>(static_cast<std::int32_t>(lane<std::int16_t>(un(), *ip))), 2); return ip + 1;
    case 0x19: to_i32(lane<std::uint16_t>(un(), *ip), 2); return ip + 1;
    case 0x1B: case 0x1F: to_i32(lane<std::uint32_t>(un(), *ip), 2); return ip + 1;
    case 0x1D: case 0x21: {
      std::uint64_t x = lane<std::uint64_t>(un(), *ip);
      sp -= 2;
      *sp++ = x;
      return ip + 1;
    }
    case 0x17: case 0x1A: case 0x1C: case 0x1E: case 0x20: case 0x22: {
      std::uint64_t x = *--sp;
      V128 a = get(sp - 2);
      int size = op == 0x17 ? 1 : op == 0x1A ? 2 : (op == 0x1C || op == 0x20) ? 4 : 8;
      std::memcpy(a.b + *ip * size, &x, size);
      put(sp - 2, a);
      return ip + 1;
    }
    case 0x4D: finish_un(unary<std::uint64_t>(un(), [](std::uint64_t x) { return ~x; })); return ip;
    case 0x4E: case 0x4F: case 0x50: case 0x51: {
      V128 a = get(sp - 4), b = get(sp - 2);
      r = binary<std::uint64_t>(a, b, [op](std::uint64_t x, std::uint64_t y) {
        return op == 0x4E ? x & y : op == 0x4F ? x & ~y : op == 0x50 ? x | y : x ^ y;
      });
      finish_bin(r);
      return ip;
    }
    case 0x52: {
      V128 a = get(sp - 6), b = get(sp - 4), c = get(sp - 2);
      for (int i = 0; i < 16; ++i) r.b[i] = static_cast<std::uint8_t>((a.b[i] & c.b[i]) | (b.b[i] & ~c.b[i]));
      sp -= 4;
      put(sp - 2, r);
      return ip;
    }
    case 0x53: {
      V128 a = un();
      std::uint32_t any = 0;
      for (int i = 0; i < 16; ++i) any |= a.b[i];
      to_i32(any != 0, 2);
      return ip;
    }
    case 0x5E: {
      V128 a = un();
      set_lane<float>(r, 0, static_cast<float>(lane<double>(a, 0)));
      set_lane<float>(r, 1, static_cast<float>(lane<double>(a, 1)));
      finish_un(r);
      return ip;
    }
    case 0x5F: {
      V128 a = un();
      set_lane<double>(r, 0, static_cast<double>(lane<float>(a, 0)));
      set_lane<double>(r, 1, static_cast<double>(lane<float>(a, 1)));
      finish_un(r);
      return ip;
    }
    // i8x16
    case 0x60: finish_un(iabs<std::int8_t>(un())); return ip;
    case 0x61: finish_un(ineg<std::int8_t>(un())); return ip;
    case 0x62: finish_un(unary<std::uint8_t>(un(), [](std::uint8_t x) { return std::popcount(x); })); return ip;
    case 0x63: to_i32(all_true<std::int8_t>(un()), 2); return ip;
    case 0x64: to_i32(bitmask<std::int8_t>(un()), 2); return ip;
    case 0x65: finish_bin(narrow<std::int16_t, std::int8_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x66: finish_bin(narrow<std::int16_t, std::uint8_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x67: finish_un(float_unary<float, std::uint32_t>(3, un())); return ip;
    case 0x68: finish_un(float_unary<float, std::uint32_t>(4, un())); return ip;
    case 0x69: finish_un(float_unary<float, std::uint32_t>(5, un())); return ip;
    case 0x6A: finish_un(float_unary<float, std::uint32_t>(6, un())); return ip;
    case 0x6B: case 0x6C: case 0x6D: {
      std::uint32_t n = static_cast<std::uint32_t>(*--sp);
      finish_un(shift<std::int8_t>(op - 0x6B, un(), n));
      return ip;
    }
    case 0x6E: case 0x6F: case 0x70: case 0x71: case 0x72: case 0x73:
      int_arith<std::int8_t>(op - 0x6E, get(sp - 4), get(sp - 2), r);
      finish_bin(r);
      return ip;
    case 0x74: finish_un(float_unary<double, std::uint64_t>(3, un())); return ip;
    case 0x75: finish_un(float_unary<double, std::uint64_t>(4, un())); return ip;
    case 0x76: case 0x77: case 0x78: case 0x79:
      finish_bin(minmax<std::int8_t>(op - 0x76, get(sp - 4), get(sp - 2)));
      return ip;
    case 0x7A: finish_un(float_unary<double, std::uint64_t>(5, un())); return ip;
    case 0x7B: finish_bin(avgr<std::uint8_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x7C: finish_un(extadd<std::int8_t, std::int16_t>(un())); return ip;
    case 0x7D: finish_un(extadd<std::uint8_t, std::uint16_t>(un())); return ip;
    case 0x7E: finish_un(extadd<std::int16_t, std::int32_t>(un())); return ip;
    case 0x7F: finish_un(extadd<std::uint16_t, std::uint32_t>(un())); return ip;
    // i16x8
    case 0x80: finish_un(iabs<std::int16_t>(un())); return ip;
    case 0x81: finish_un(ineg<std::int16_t>(un())); return ip;
    case 0x82:
      finish_bin(binary<std::int16_t>(get(sp - 4), get(sp - 2), [](std::int16_t x, std::int16_t y) {
        return sat<std::int16_t>((std::int64_t{x} * y + 0x4000) >> 15);
      }));
      return ip;
    case 0x83: to_i32(all_true<std::int16_t>(un()), 2); return ip;
    case 0x84: to_i32(bitmask<std::int16_t>(un()), 2); return ip;
    case 0x85: finish_bin(narrow<std::int32_t, std::int16_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x86: finish_bin(narrow<std::int32_t, std::uint16_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x87: finish_un(extend<std::int8_t, std::int16_t>(un(), false)); return ip;
    case 0x88: finish_un(extend<std::int8_t, std::int16_t>(un(), true)); return ip;
    case 0x89: finish_un(extend<std::uint8_t, std::uint16_t>(un(), false)); return ip;
    case 0x8A: finish_un(extend<std::uint8_t, std::uint16_t>(un(), true)); return ip;
    case 0x8B: case 0x8C: case 0x8D: {
      std::uint32_t n = static_cast<std::uint32_t>(*--sp);
      finish_un(shift<std::int16_t>(op - 0x8B, un(), n));
      return ip;
    }
    case 0x8E: case 0x8F: case 0x90: case 0x91: case 0x92: case 0x93:
      int_arith<std::int16_t>(op - 0x8E, get(sp - 4), get(sp - 2), r);
      finish_bin(r);
      return ip;
    case 0x94: finish_un(float_unary<double, std::uint64_t>(6, un())); return ip;
    case 0x95: finish_bin(imul<std::int16_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x96: case 0x97: case 0x98: case 0x99:
      finish_bin(minmax<std::int16_t>(op - 0x96, get(sp - 4), get(sp - 2)));
      return ip;
    case 0x9B: finish_bin(avgr<std::uint16_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0x9C: finish_bin(extmul<std::int8_t, std::int16_t>(get(sp - 4), get(sp - 2), false)); return ip;
    case 0x9D: finish_bin(extmul<std::int8_t, std::int16_t>(get(sp - 4), get(sp - 2), true)); return ip;
    case 0x9E: finish_bin(extmul<std::uint8_t, std::uint16_t>(get(sp - 4), get(sp - 2), false)); return ip;
    case 0x9F: finish_bin(extmul<std::uint8_t, std::uint16_t>(get(sp - 4), get(sp - 2), true)); return ip;
    // i32x4
    case 0xA0: finish_un(iabs<std::int32_t>(un())); return ip;
    case 0xA1: finish_un(ineg<std::int32_t>(un())); return ip;
    case 0xA3: to_i32(all_true<std::int32_t>(un()), 2); return ip;
    case 0xA4: to_i32(bitmask<std::int32_t>(un()), 2); return ip;
    case 0xA7: finish_un(extend<std::int16_t, std::int32_t>(un(), false)); return ip;
    case 0xA8: finish_un(extend<std::int16_t, std::int32_t>(un(), true)); return ip;
    case 0xA9: finish_un(extend<std::uint16_t, std::uint32_t>(un(), false)); return ip;
    case 0xAA: finish_un(extend<std::uint16_t, std::uint32_t>(un(), true)); return ip;
    case 0xAB: case 0xAC: case 0xAD: {
      std::uint32_t n = static_cast<std::uint32_t>(*--sp);
      finish_un(shift<std::int32_t>(op - 0xAB, un(), n));
      return ip;
    }
    case 0xAE: int_arith<std::int32_t>(0, get(sp - 4), get(sp - 2), r); finish_bin(r); return ip;
    case 0xB1: int_arith<std::int32_t>(3, get(sp - 4), get(sp - 2), r); finish_bin(r); return ip;
    case 0xB5: finish_bin(imul<std::int32_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0xB6: case 0xB7: case 0xB8: case 0xB9:
      finish_bin(minmax<std::int32_t>(op - 0xB6, get(sp - 4), get(sp - 2)));
      return ip;
    case 0xBA: {
      V128 a = get(sp - 4), b = get(sp - 2);
      for (int i = 0; i < 4; ++i) {
        std::int64_t s = std::int64_t{lane<std::int16_t>(a, 2 * i)} * lane<std::int16_t>(b, 2 * i) +
                         std::int64_t{lane<std::int16_t>(a, 2 * i + 1)} * lane<std::int16_t>(b, 2 * i + 1);
        set_lane<std::uint32_t>(r, i, static_cast<std::uint32_t>(s));
      }
      finish_bin(r);
      return ip;
    }
    case 0xBC: finish_bin(extmul<std::int16_t, std::int32_t>(get(sp - 4), get(sp - 2), false)); return ip;
    case 0xBD: finish_bin(extmul<std::int16_t, std::int32_t>(get(sp - 4), get(sp - 2), true)); return ip;
    case 0xBE: finish_bin(extmul<std::uint16_t, std::uint32_t>(get(sp - 4), get(sp - 2), false)); return ip;
    case 0xBF: finish_bin(extmul<std::uint16_t, std::uint32_t>(get(sp - 4), get(sp - 2), true)); return ip;
    // i64x2
    case 0xC0: finish_un(iabs<std::int64_t>(un())); return ip;
    case 0xC1: finish_un(ineg<std::int64_t>(un())); return ip;
    case 0xC3: to_i32(all_true<std::int64_t>(un()), 2); return ip;
    case 0xC4: to_i32(bitmask<std::int64_t>(un()), 2); return ip;
    case 0xC7: finish_un(extend<std::int32_t, std::int64_t>(un(), false)); return ip;
    case 0xC8: finish_un(extend<std::int32_t, std::int64_t>(un(), true)); return ip;
    case 0xC9: finish_un(extend<std::uint32_t, std::uint64_t>(un(), false)); return ip;
    case 0xCA: finish_un(extend<std::uint32_t, std::uint64_t>(un(), true)); return ip;
    case 0xCB: case 0xCC: case 0xCD: {
      std::uint32_t n = static_cast<std::uint32_t>(*--sp);
      finish_un(shift<std::int64_t>(op - 0xCB, un(), n));
      return ip;
    }
    case 0xCE: int_arith<std::int64_t>(0, get(sp - 4), get(sp - 2), r); finish_bin(r); return ip;
    case 0xD1: int_arith<std::int64_t>(3, get(sp - 4), get(sp - 2), r); finish_bin(r); return ip;
    case 0xD5: finish_bin(imul<std::int64_t>(get(sp - 4), get(sp - 2))); return ip;
    case 0xD6: case 0xD7: case 0xD8: case 0xD9: case 0xDA: case 0xDB: {
      static constexpr std::uint32_t kind[] = {0, 1, 2, 4, 6, 8};
      finish_bin(int_compare<std::int64_t>(kind[op - 0xD6], get(sp - 4), get(sp - 2)));
      return ip;
    }
    case 0xDC: finish_bin(extmul<std::int32_t, std::int64_t>(get(sp - 4), get(sp - 2), false)); return ip;
    case 0xDD: finish_bin(extmul<std::int32_t, std::int64_t>(get(sp - 4), get(sp - 2), true)); return ip;
    case 0xDE: finish_bin(extmul<std::uint32_t, std::uint64_t>(get(sp - 4), get(sp - 2), false)); return ip;
    case 0xDF: finish_bin(extmul<std::uint32_t, std::uint64_t>(get(sp - 4), get(sp - 2), true)); return ip;
    // f32x4
    case 0xE0: finish_un(float_unary<float, std::uint32_t>(0, un())); return ip;
    case 0xE1: finish_un(float_unary<float, std::uint32_t>(1, un())); return ip;
    case 0xE3: finish_un(float_unary<float, std::uint32_t>(2, un())); return ip;
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB:
      finish_bin(float_binary<float>(op - 0xE4, get(sp - 4), get(sp - 2)));
      return ip;
    // f64x2
    case 0xEC: finish_un(float_unary<double, std::uint64_t>(0, un())); return ip;
    case 0xED: finish_un(float_unary<double, std::uint64_t>(1, un())); return ip;
    case 0xEF: finish_un(float_unary<double, std::uint64_t>(2, un())); return ip;
    case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: case 0xF7:
      finish_bin(float_binary<double>(op - 0xF0, get(sp - 4), get(sp - 2)));
      return ip;
    // Conversions.
    case 0xF8: finish_un(unary<float>(un(), [](float x) { return std::bit_cast<float>(sat_trunc<std::int32_t>(x)); })); return ip;
    case 0xF9: finish_un(unary<float>(un(), [](float x) { return std::bit_cast<float>(sat_trunc<std::uint32_t>(x)); })); return ip;
    case 0xFA: finish_un(unary<std::int32_t>(un(), [](std::int32_t x) { return std::bit_cast<std::int32_t>(static_cast<float>(x)); })); return ip;
    case 0xFB: finish_un(unary<std::uint32_t>(un(), [](std::uint32_t x) { return std::bit_cast<std::uint32_t>(static_cast<float>(x)); })); return ip;
    case 0xFC: case 0xFD: {
      V128 a = un();
      for (int i = 0; i < 2; ++i) {
        double x = lane<double>(a, i);
        std::uint32_t v = op == 0xFC ? static_cast<std::uint32_t>(sat_trunc<std::int32_t>(x)) : sat_trunc<std::uint32_t>(x);
        set_lane<std::uint32_t>(r, i, v);
      }
      finish_un(r);
      return ip;
    }
    case 0xFE: case 0xFF: {
      V128 a = un();
      for (int i = 0; i < 2; ++i) {
        double x = op == 0xFE ? static_cast<double>(lane<std::int32_t>(a, i)) : static_cast<double>(lane<std::uint32_t>(a, i));
        set_lane<double>(r, i, x);
      }
      finish_un(r);
      return ip;
    }
    default: return ip;  // validation admits only the operators above
  }
}

std::uint64_t* simd_mem(const std::uint32_t* ip, std::uint8_t* mem, std::uint64_t mem_size, std::uint64_t* sp) {
  return simd_mem_step(ip, mem, mem_size, sp) ? sp : nullptr;
}

bool simd_mem_step(const std::uint32_t* ip, std::uint8_t* mem, std::uint64_t mem_size, std::uint64_t*& sp) {
  std::uint32_t op = ip[0], offset = ip[1], lane_index = ip[2];
  auto in_bounds = [&](std::uint64_t ea, std::uint64_t n) { return ea + n <= mem_size; };
  V128 r{};
  if (op >= 0x54 && op <= 0x5B) {
    int size = 1 << ((op - 0x54) & 3);
    V128 v = get(sp - 2);
    std::uint64_t ea = static_cast<std::uint64_t>(static_cast<std::uint32_t>(sp[-3])) + offset;
    if (!in_bounds(ea, size)) return false;
    if (op <= 0x57) {
      std::memcpy(v.b + lane_index * size, mem + ea, size);
      sp -= 1;
      put(sp - 2, v);
    } else {
      std::memcpy(mem + ea, v.b + lane_index * size, size);
      sp -= 3;
    }
    return true;
  }
  if (op == 0x0B) {
    std::uint64_t ea = static_cast<std::uint64_t>(static_cast<std::uint32_t>(sp[-3])) + offset;
    if (!in_bounds(ea, 16)) return false;
    std::memcpy(mem + ea, sp - 2, 16);
    sp -= 3;
    return true;
  }
  std::uint64_t ea = static_cast<std::uint64_t>(static_cast<std::uint32_t>(sp[-1])) + offset;
  switch (op) {
    case 0x00:
      if (!in_bounds(ea, 16)) return false;
      std::memcpy(r.b, mem + ea, 16);
      break;
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: {
      if (!in_bounds(ea, 8)) return false;
      V128 h{};
      std::memcpy(h.b, mem + ea, 8);
      switch (op) {
        case 0x01: r = extend<std::int8_t, std::int16_t>(h, false); break;
        case 0x02: r = extend<std::uint8_t, std::uint16_t>(h, false); break;
        case 0x03: r = extend<std::int16_t, std::int32_t>(h, false); break;
        case 0x04: r = extend<std::uint16_t, std::uint32_t>(h, false); break;
        case 0x05: r = extend<std::int32_t, std::int64_t>(h, false); break;
        default: r = extend<std::uint32_t, std::uint64_t>(h, false); break;
      }
      break;
    }
    case 0x07: case 0x08: case 0x09: case 0x0A: {
      int size = 1 << (op - 0x07);
      if (!in_bounds(ea, size)) return false;
      for (int i = 0; i < 16; i += size) std::memcpy(r.b + i, mem + ea, size);
      break;
    }
    case 0x5C: case 0x5D: {
      int size = op == 0x5C ? 4 : 8;
      if (!in_bounds(ea, size)) return false;
      std::memcpy(r.b, mem + ea, size);
      break;
    }
    default: return true;
  }
  sp -= 1;
  put(sp, r);
  sp += 2;
  return true;
}

}  // namespace kl::wasm::engine
