#include "kl-wasm/plugin_error.hpp"

#include <fmt/format.h>

namespace kl::wasm {
namespace {

// `whole` units plus `frac` of one unit, where a unit is `unit_nanos` long.
std::string decimal(std::uint64_t whole, std::uint64_t frac, std::uint64_t unit_nanos,
                    std::string_view suffix) {
  std::string out = fmt::format("{}", whole);
  if (frac != 0) {
    std::string digits;
    for (std::uint64_t scale = unit_nanos / 10; scale > 0 && frac > 0; scale /= 10) {
      digits += static_cast<char>('0' + frac / scale);
      frac %= scale;
    }
    out += '.';
    out += digits;
  }
  out += suffix;
  return out;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16, which builds the fuzz targets, deduces aggregates only with a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string format_duration(Duration d) {
  if (d.secs > 0) return decimal(d.secs, d.nanos, 1'000'000'000, "s");
  if (d.nanos >= 1'000'000) return decimal(d.nanos / 1'000'000, d.nanos % 1'000'000, 1'000'000, "ms");
  if (d.nanos >= 1'000) return decimal(d.nanos / 1'000, d.nanos % 1'000, 1'000, "µs");
  return decimal(d.nanos, 0, 1, "ns");
}

std::string plugin_error_display(const PluginError& error) {
  using E = PluginError;
  return std::visit(
      Overloaded{
          [](const E::Compile& e) { return fmt::format("compiling the module: {}", e.text); },
          [](const E::NotLoaded& e) { return fmt::format("module {} is not loaded", e.key.hex()); },
          [](const E::Instantiate& e) {
            return fmt::format("instantiating the module: {}", e.text);
          },
          [](const E::Timeout& e) {
            return fmt::format("the module ran longer than {}", format_duration(e.timeout));
          },
          [](const E::OutOfFuel&) { return std::string("the module ran out of fuel"); },
          [](const E::Exit& e) {
            return fmt::format("the module exited with code {}: {}", e.code, e.stderr);
          },
          [](const E::Trap& e) {
            return fmt::format("the module trapped: {}; stderr: {}", e.message, e.stderr);
          },
          [](const E::InvalidRequest& e) { return fmt::format("invalid request: {}", e.text); },
          [](const E::Rejected& e) { return e.text; },
          [](const E::Response& e) { return fmt::format("invalid module response: {}", e.text); },
          [](const E::Cache& e) {
            return fmt::format("module cache {}: {}", e.path.string(), e.source.message());
          },
      },
      error.value);
}

core::Error to_error(const PluginError& error) {
  return core::Error::with_payload(plugin_error_display(error), error);
}

}  // namespace kl::wasm
