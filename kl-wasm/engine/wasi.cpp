#include "kl-wasm/engine/internal.hpp"
namespace kl::wasm::engine {
struct WasiState { WasiConfig config; };
void Store::set_wasi(WasiConfig config) { state_->wasi = std::make_shared<WasiState>(WasiState{std::move(config)}); }
Result<void> add_wasi(Linker&) { return {}; }
}
