// libFuzzer target over the configuration importers: one input read as a
// Telegraf file and as a Vector file in TOML, JSON and YAML (as UTF-8, the
// way the import command hands files over). No input may crash them; every
// layer made has a path below the prefix, sorted instance keys, and a text
// that is TOML which reads back (the canonical text when it validated, the
// raw text with the validation's warnings otherwise).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kl-core/utf8.hpp"
#include "kl-spec/file.hpp"
#include "kl-spec/toml.hpp"
#include "kl-vector/telegraf.hpp"
#include "kl-vector/vector.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

void check(const kl::core::Result<kl::importer::ImportedLayer>& layer) {
  if (!layer) return;
  if (!layer->path.starts_with("layers/fuzz/") || !layer->path.ends_with(".toml")) std::abort();
  if (!std::is_sorted(layer->instances.begin(), layer->instances.end())) std::abort();
  if (!kl::spec::toml::parse(layer->text)) std::abort();
  const bool valid = kl::spec::validate_spec_file(layer->path, layer->text).has_value();
  // A layer that does not validate says why in its warnings.
  if (!valid && layer->warnings.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = kl::core::utf8_lossy(kl::fuzz::as_text(data, size));
  kl::importer::ImportOptions options;
  options.prefix = "layers/fuzz";
  check(kl::importer::telegraf_file_to_layer("fuzz.conf", text, options));
  for (const char* name : {"fuzz.toml", "fuzz.json", "fuzz.yaml"}) {
    auto config = kl::importer::read_vector_config_file(name, text);
    if (!config) continue;
    if (!config->is_object()) std::abort();
    check(kl::importer::vector_config_to_layer(name, *config, options));
  }
  return 0;
}
