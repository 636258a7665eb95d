// libFuzzer target over the reader of a revision's gzip-compressed tar
// archive. An input that starts with the gzip magic is read as it is; any
// other input is a tar stream that is gzip-compressed first, so the fuzzer
// reaches the tar headers without having to find valid deflate data. No
// input may crash the reader, and every file it gives must have a relative
// path that stays below the root. Read in two passes, as a pull reads it, it
// gives the same files or the same refusal.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

std::string gzip(std::string_view raw) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool stays_below_root(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return path.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = kl::fuzz::as_text(data, size);
  const bool gzipped = input.starts_with("\x1f\x8b");
  const std::string bytes = gzipped ? std::string(input) : gzip(input);
  auto tree = kl::cmds::unpack_spec_archive(bytes);
  // The two-pass reading of a pull refuses and gives exactly what unpacking
  // does.
  auto index = kl::cmds::index_spec_archive(bytes);
  if (index.has_value() != tree.has_value()) std::abort();
  if (!tree) return 0;
  kl::cmds::Tree again;
  auto read = kl::cmds::read_indexed_spec_archive(bytes, *index, [&](std::size_t i, std::string&& text) {
    again.insert_or_assign(index->paths[i], std::move(text));
    return kl::core::Result<void>();
  });
  if (!read || again != *tree) std::abort();
  for (const auto& [path, text] : *tree) {
    if (!stays_below_root(path)) std::abort();
  }
  return 0;
}
