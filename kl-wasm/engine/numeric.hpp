#pragma once
// Float and conversion semantics of WebAssembly that the scalar and the SIMD
// instructions share.

#include <cmath>
#include <limits>
#include <type_traits>

namespace kl::wasm::engine {

// min and max: a NaN operand gives a (quiet) NaN, and -0 is below +0.
template <class F>
F wasm_min(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class F>
F wasm_max(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// The saturating float-to-integer conversion: NaN gives 0, values beyond the
// range give its nearest end.
template <class I, class F>
I sat_trunc(F x) {
  if (std::isnan(x)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // 2^(bits) or 2^(bits-1): exactly representable as F.
  constexpr F hi = std::is_signed_v<I> ? -static_cast<F>(std::numeric_limits<I>::min())
                                       : static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * 2;
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

}  // namespace kl::wasm::engine
