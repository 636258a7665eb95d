#pragma once
// Float texts shared by the typed readers' messages and the TOML writer.

#include <string>

namespace kl::core {

// The shortest digits that read back to `magnitude` (finite and above zero),
// written positionally: never an exponent, as many zeros as it asks for
// (1e16 is "10000000000000000", 1e-7 is "0.0000001").
std::string positional_float_digits(double magnitude);

// How a typed reader's message names a float value: the positional shortest
// digits with ".0" when they hold no decimal point ("1.5", "1000.0",
// "10000000000000000.0"); "NaN", "inf" and "-inf" for the others.
std::string float_value_text(double value);

}  // namespace kl::core
