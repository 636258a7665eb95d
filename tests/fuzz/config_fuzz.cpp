// libFuzzer target over the reader of the configuration file of contexts.
// Besides not crashing, a configuration that reads must read back unchanged
// from the text the writer makes of it. The reader takes a path, so the input
// goes through a file of this process's own.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kelvactl/config.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kl-config-fuzz-" + std::to_string(getpid()) + ".toml");
  return path;
}

void write_scratch(std::string_view text) {
  std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_scratch(kl::fuzz::as_text(data, size));
  auto config = kelvactl::load_config(scratch_file());
  if (config) {
    write_scratch(kelvactl::config_to_toml(*config));
    auto again = kelvactl::load_config(scratch_file());
    if (!again || *again != *config) std::abort();
  }
  std::error_code ec;
  std::filesystem::remove(scratch_file(), ec);
  return 0;
}
