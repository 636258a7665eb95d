// libFuzzer target over the WebAssembly engine's front end: compile() of
// arbitrary bytes must fail cleanly or give a module that survives its
// serialised form unchanged, and that runs under small limits (fuel, memory,
// call depth) without crashing and exactly as its loaded serialised form and
// its translation without epoch checks run:
// every exported function is called once with zero arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kl-wasm/engine/engine.hpp"
#include "tests/fuzz/wasm_run.hpp"

namespace {

namespace eng = kl::wasm::engine;

bool same_shape(const eng::Module& a, const eng::Module& b) {
  const auto& ia = eng::module_imports(a);
  const auto& ib = eng::module_imports(b);
  const auto& ea = eng::module_exports(a);
  const auto& eb = eng::module_exports(b);
  if (ia.size() != ib.size() || ea.size() != eb.size()) return false;
  for (std::size_t i = 0; i < ia.size(); ++i)
    if (ia[i].module != ib[i].module || ia[i].name != ib[i].name || ia[i].kind != ib[i].kind) return false;
  for (std::size_t i = 0; i < ea.size(); ++i)
    if (ea[i].name != eb[i].name || ea[i].kind != eb[i].kind) return false;
  return eng::module_digest(a) == eng::module_digest(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto engine = kl::fuzz::make_run_engine();
  static const auto plain_engine = kl::fuzz::make_run_engine(false);
  const std::span<const std::uint8_t> bytes(data, size);
  auto module = eng::compile(*engine, bytes);
  if (!module) return 0;

  auto serialised = eng::serialise(*engine, **module);
  if (!serialised) std::abort();
  auto loaded = eng::deserialise(*engine, *serialised);
  if (!loaded || !same_shape(**module, **loaded)) std::abort();

  // The loaded code must behave as the compiled code does.
  const auto outcomes = kl::fuzz::run_exports(engine, *module);
  if (kl::fuzz::run_exports(engine, *loaded) != outcomes) std::abort();
  // The same code translated without epoch checks runs the same way.
  auto plain = eng::compile(*plain_engine, bytes);
  if (!plain || kl::fuzz::run_exports(plain_engine, *plain) != outcomes) std::abort();
  return 0;
}
