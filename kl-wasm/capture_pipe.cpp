#include "kl-wasm/capture_pipe.hpp"

namespace kl::wasm {

bool CapturePipe::write(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > writable()) return false;
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace kl::wasm
