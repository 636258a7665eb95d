#include "kl-core/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kl::core {

std::string positional_float_digits(double magnitude) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));  // d[.ddd]e±XX
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  const auto exp_text = sci.substr(e_at + 1);
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exp_text.data() + exp_text.size(), exp);
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  const auto before = static_cast<std::size_t>(point);
  if (before >= digits.size()) return digits + std::string(before - digits.size(), '0');
  return digits.substr(0, before) + "." + digits.substr(before);
}

std::string float_value_text(double value) {
  if (std::isnan(value)) return "NaN";
  std::string out = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return out + "inf";
  out += magnitude == 0.0 ? std::string("0") : positional_float_digits(magnitude);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace kl::core
