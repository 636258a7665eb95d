// Validating and canonicalising a spec tree of 10,000 files (layers, bundles,
// routes, journeys, rollout policies and settings, with comments), reported
// as files per second, with the process's peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

#include "kl-spec/file.hpp"

namespace {

std::string layer(int i) {
  const std::string n = std::to_string(i);
  return "# layer " + n + "\napiVersion = 'v1alpha1'\nkind = 'Layer'\n[metadata]\nname = 'layer-" + n +
         "'\nowner = 'platform'\nlabels = { tier = 'base', shard = 's" + std::to_string(i % 17) +
         "' }\n[spec]\nprecedence = " + n + "  # order\nagentKind = 'telegraf'\nagentVersions = '>=1.30, <2'\n"
         "bundles = ['core', 'extra']\nselector = { matchLabels = { stage = 'prod' }, matchExpressions = [{ key = "
         "'zone', operator = 'In', values = ['a', 'b'] }] }\ntags = { dc = 'fra1', team = 'web' }\n"
         "# cpu\n[spec.instances.'inputs.cpu']\nnotes = '''\nfirst\nsecond'''\noptions = { percpu = true, totalcpu = "
         "true, fields = ['usage_idle', 'usage_user'] }\nmerge = { 'options.tags' = 'append' }\n"
         "[spec.instances.'inputs.disk.root']\noptions.mount_points = ['/']\noptions.ignore_fs = ['tmpfs', "
         "'devtmpfs']\n[spec.instances.'outputs.file']\nraw = '''\n[[outputs.file]]\n  files = [\"stdout\"]\n'''\n";
}

std::string bundle(int i) {
  return "apiVersion = 'v1alpha1'\nkind = 'Bundle'\n[metadata]\nname = 'bundle-" + std::to_string(i) +
         "'\nowner = 'platform'\n[spec]\nagentKind = 'vector'\n[spec.instances.'sources.host']\n"
         "options = { scrape_interval_secs = 10, collectors = ['cpu', 'memory', 'disk'] }\n"
         "[spec.instances.'sinks.out.main']\noptions.inputs = ['host']\noptions.encoding = { codec = 'json' }\n";
}

std::string route(int i) {
  return "apiVersion = 'v1alpha1'\nkind = 'Route'\n[metadata]\nname = 'route-" + std::to_string(i) +
         "'\nowner = 'platform'\n[spec]\nagentKind = 'telegraf'\nusableBy = { teams = ['web', 'db'] }\n"
         "[spec.output]\nplugin = 'outputs.influxdb_v2'\n[spec.output.options]\nurls = ['https://db:8086']\n"
         "token = { secretRef = 'influx' }\norganization = 'ops'\nbucket = 'metrics'\n";
}

std::string journey(int i) {
  return "apiVersion = 'v1alpha1'\nkind = 'Journey'\n[metadata]\nname = 'journey-" + std::to_string(i) +
         "'\nowner = 'web'\n[spec]\ninterval = '5m'\ntimeout = '30s'\nselector = { matchLabels = { role = 'runner' } "
         "}\nscript = '''\nawait page.goto(startUrl);\nawait page.click('#buy');\n'''\n"
         "secrets = { user = { secretRef = 'shop_user' } }\n[spec.browser]\nstartUrl = 'https://shop.example'\n"
         "allowHosts = ['shop.example', 'cdn.example']\nviewport = [1280, 800]\n";
}

std::string rollout(int i) {
  return "apiVersion = 'v1alpha1'\nkind = 'RolloutPolicy'\n[metadata]\nname = 'rollout-" + std::to_string(i) +
         "'\nowner = 'platform'\n[spec]\nappliesTo = { agentKinds = ['telegraf', 'vector'] }\n# canary\n"
         "[[spec.stages]]\nname = 'canary'\nselector = { matchLabels = { ring = '0' } }\nbakeTime = '1h'\n"
         "[[spec.stages]]\nname = 'all'\nselector = {}\n[spec.guardrails]\nminInSyncRatio = 0.9\n";
}

std::vector<std::pair<std::string, std::string>> make_tree() {
  std::vector<std::pair<std::string, std::string>> tree;
  tree.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0: case 1: case 2: case 3: case 4: tree.emplace_back("layers/l" + n + ".toml", layer(i)); break;
      case 5: case 6: tree.emplace_back("bundles/b" + n + ".toml", bundle(i)); break;
      case 7: tree.emplace_back("routes/r" + n + ".toml", route(i)); break;
      case 8: tree.emplace_back("journeys/j" + n + ".toml", journey(i)); break;
      default: tree.emplace_back("policies/rollout/p" + n + ".toml", rollout(i)); break;
    }
  }
  return tree;
}

void BM_ValidateAndCanonicaliseTree(benchmark::State& state) {
  const auto tree = make_tree();
  std::size_t bytes = 0;
  for (const auto& [path, text] : tree) bytes += text.size();
  for (auto _ : state) {
    std::size_t valid = 0;
    for (const auto& [path, text] : tree) {
      auto r = kl::spec::canonicalize_spec_file(path, text);
      valid += r.has_value();
      benchmark::DoNotOptimize(r);
    }
    if (valid != tree.size()) state.SkipWithError("a generated file was refused");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tree.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ValidateAndCanonicaliseTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
