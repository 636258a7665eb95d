// libFuzzer target over the MIB scanner, OID resolution, object selection and
// what the mib command prints of them. The input is split at NUL bytes into
// separate files, so definitions can refer across modules. No input may
// crash them; selecting nothing gives every object, selecting by an object's
// own name finds it, and the inputs.snmp options written for the first few
// objects are a TOML document that reads and holds only the spec table.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kl-commands/cmds/tools/mib_view.hpp"
#include "kl-core/utf8.hpp"
#include "kl-mib/parser.hpp"
#include "kl-mib/resolver.hpp"
#include "kl-mib/tokenizer.hpp"
#include "kl-spec/toml.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);
  (void)kl::mib::tokenize_mib(text);
  (void)kl::mib::collapse_mib_white_space(text);

  // The mib command hands the scanner its files decoded lossily as UTF-8.
  std::vector<kl::mib::MibSource> sources;
  for (const auto part : kl::fuzz::split_at_nul(text))
    sources.push_back({"fuzz" + std::to_string(sources.size()) + ".mib", kl::core::utf8_lossy(part)});
  const auto result = kl::mib::parse_mib_module(sources);

  auto all = kl::mib::select_mib_objects(result, {});
  if (!all || all->size() != result.objects.size()) std::abort();
  (void)kl::cmds::tools::mib_table_rows(*all);
  (void)kl::cmds::tools::mib_json_document(result, *all, std::string("[[x]]\n")).dump(2, ' ', false,
                                                                                      nlohmann::json::error_handler_t::replace);
  for (const auto& entry : result.unresolved) (void)kl::cmds::tools::mib_unresolved_line(entry);
  if (result.objects.empty()) return 0;

  const auto& first = result.objects.front();
  auto one = kl::mib::select_mib_objects(result, {first.name});
  if (!one || one->empty()) std::abort();
  (void)kl::mib::select_mib_objects(result, {first.name, "no-such-object-here"});

  std::vector<std::string> names;
  for (std::size_t i = 0; i < result.objects.size() && i < 4; ++i) names.push_back(result.objects[i].name);
  // Texts from the MIB (syntax, units) must stay inside the options: the
  // document reads and holds nothing but the spec table.
  auto options = kl::cmds::tools::print_snmp_options(result, names, "inputs.snmp");
  if (!options || options->empty()) return 0;
  auto document = kl::spec::toml::parse(*options);
  if (!document) std::abort();
  const auto& root = document->table(kl::spec::toml::Document::root);
  if (root.entries.size() != 1 || root.entries.front().key != "spec") std::abort();
  return 0;
}
