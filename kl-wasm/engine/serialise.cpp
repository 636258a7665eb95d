#include "kl-wasm/engine/internal.hpp"
namespace kl::wasm::engine {
Result<std::vector<std::uint8_t>> serialise(const Engine&, const Module&) { return kl::core::fail("todo"); }
Result<std::vector<std::uint8_t>> precompile(const Engine&, std::span<const std::uint8_t>) { return kl::core::fail("todo"); }
Result<ModulePtr> deserialise(const Engine&, std::span<const std::uint8_t>) { return kl::core::fail("todo"); }
}
