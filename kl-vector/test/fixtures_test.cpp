// The shared fixtures: every Telegraf plugin sample and every Vector example
// converts into a layer that validates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kl-spec/file.hpp"
#include "tests/support/fixtures.hpp"
#include "kl-vector/telegraf.hpp"
#include "kl-vector/vector.hpp"

namespace kl::importer {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Fixtures, TelegrafSamples) {
  KL_REQUIRE_FIXTURES();
  const auto files = files_in(test_support::fixtures_dir() / "telegraf");
  ASSERT_EQ(files.size(), 242u);
  for (const auto& file : files) {
    auto layer = telegraf_file_to_layer(file.filename().string(), read_file(file), ImportOptions{});
    ASSERT_TRUE(layer) << file << ": " << layer.error().text();
    EXPECT_TRUE(spec::validate_spec_file(layer->path, layer->text)) << file;
    for (const auto& w : layer->warnings) ADD_FAILURE() << file << ": " << w;
  }
}

TEST(Fixtures, VectorExamples) {
  KL_REQUIRE_FIXTURES();
  for (const auto& file : files_in(test_support::fixtures_dir() / "vector")) {
    const std::string name = file.filename().string();
    auto config = read_vector_config_file(name, read_file(file));
    ASSERT_TRUE(config) << config.error().text();
    auto layer = vector_config_to_layer(name, *config, ImportOptions{});
    ASSERT_TRUE(layer) << file << ": " << layer.error().text();
    EXPECT_TRUE(spec::validate_spec_file(layer->path, layer->text)) << file;
    for (const auto& w : layer->warnings) ADD_FAILURE() << file << ": " << w;
  }
}

}  // namespace
}  // namespace kl::importer
