// libFuzzer target over the MIB scanner and OID resolution. The input is split
// at NUL bytes into separate files, so definitions can refer across modules.
// No input may crash them; selecting nothing gives every object, and
// selecting by an object's own name finds it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kl-mib/parser.hpp"
#include "kl-mib/resolver.hpp"
#include "kl-mib/tokenizer.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = kl::fuzz::as_text(data, size);
  (void)kl::mib::tokenize_mib(text);
  (void)kl::mib::collapse_mib_white_space(text);

  std::vector<kl::mib::MibSource> sources;
  for (const auto part : kl::fuzz::split_at_nul(text))
    sources.push_back({"fuzz" + std::to_string(sources.size()) + ".mib", std::string(part)});
  const auto result = kl::mib::parse_mib_module(sources);

  auto all = kl::mib::select_mib_objects(result, {});
  if (!all || all->size() != result.objects.size()) std::abort();
  if (!result.objects.empty()) {
    const auto& first = result.objects.front();
    auto one = kl::mib::select_mib_objects(result, {first.name});
    if (!one || one->empty()) std::abort();
    (void)kl::mib::select_mib_objects(result, {first.name, "no-such-object-here"});
  }
  return 0;
}
