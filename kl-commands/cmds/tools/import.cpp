#include "kl-commands/cmds/tools/import.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kl-commands/cmds/input.hpp"
#include "kl-commands/cmds/workcopy/spec_tree.hpp"
#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/terminal.hpp"
#include "kl-core/quote.hpp"
#include "kl-core/selector.hpp"
#include "kl-io/fs.hpp"
#include "kl-vector/telegraf.hpp"
#include "kl-vector/vector.hpp"

namespace kl::cmds::tools {

namespace {

namespace fs = std::filesystem;
using importer::ImportedLayer;
using importer::ImportOptions;
using Layers = std::vector<ImportedLayer>;

// The whole file as UTF-8 text; failures under "reading {path}".
core::Result<std::string> read_config_text(const fs::path& path) {
  auto bytes = io::read_file(path, io::kMaxInputFileBytes);
  if (!bytes) return core::fail(output::reading_error(std::move(bytes).error(), path));
  if (auto text = check_utf8_text(*bytes, ""); !text) {
    return core::fail(output::reading_error(std::move(text).error(), path));
  }
  return bytes;
}

// A file name as the importers show it: ill-formed UTF-8 as U+FFFD, "\" as "/".
std::string shown_name(const fs::path& name) {
  std::string text = output::path_display_text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool has_conf_extension(std::string_view name) { return importer::split_file_name(name).extension == "conf"; }

// The regular files (links followed) directly in `dir` whose names `keep`
// accepts, by file name in byte order. Only a directory that cannot be
// opened fails; entries that cannot be read are passed over.
core::Result<std::vector<fs::path>> files_in(const fs::path& dir, bool (*keep)(std::string_view)) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return core::fail(io::os_error_text(ec.value()));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || !keep(it->path().filename().native())) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

core::Result<ImportOptions> import_options(const std::optional<std::string>& selector, const std::string& owner,
                                           std::int64_t precedence, const std::string& prefix) {
  ImportOptions options;
  if (selector) {
    auto parsed = parse_selector_arg(*selector);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    options.selector = core::selector_to_value(*parsed);
  }
  if (auto ok = check_import_prefix(prefix); !ok) return std::unexpected(std::move(ok).error());
  options.owner = owner;
  options.prefix = prefix;
  options.precedence = precedence;
  return options;
}

// The warnings of the layers converted so far, as a failure shows them.
std::vector<std::string> warnings_of(const Layers& layers) {
  std::vector<std::string> lines;
  for (const auto& layer : layers) {
    std::vector<std::string> more = importer::warning_lines(layer.source, layer.warnings);
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return lines;
}

// Runs `walk`, which adds one layer per file it converts; its failure carries
// the warnings of the layers before it, ahead of those of the failing file.
template <class Walk>
core::Result<Layers> converted_layers(Walk walk) {
  Layers layers;
  if (auto walked = walk(layers); !walked) {
    return std::unexpected(importer::add_warnings_before(std::move(walked).error(), warnings_of(layers)));
  }
  importer::make_layer_paths_unique(layers);
  return layers;
}

// A failed import says first what its files warned of, which is often why.
void print_warnings_before_failure(const record::Output& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) output::print_stderr_line(out, output::for_stderr(out, "warning: " + line));
}

template <class Args, class Importer>
record::CommandResult run(const Args& args, const fs::path& input, Importer import, const record::Output& out) {
  // The working copy comes first: outside one nothing else is looked at.
  auto copy = require_working_copy(out.cwd, out, CopyUse::read);
  if (!copy) return std::unexpected(std::move(copy).error());
  auto options = import_options(args.selector, args.owner, args.precedence, args.prefix);
  if (!options) return std::unexpected(std::move(options).error());
  auto layers = import(out.cwd / input, *options);  // an absolute input replaces the directory
  if (!layers) {
    print_warnings_before_failure(out, importer::warnings_before(layers.error()));
    return std::unexpected(std::move(layers).error());
  }
  return print_import_summary(out, *copy, *layers);
}

}  // namespace

record::CommandResult run_import(const grammar::ImportCommand& args, const record::Output& out) {
  return std::visit(
      [&](const auto& a) -> record::CommandResult {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, grammar::ImportTelegrafArgs>) {
          return run(a, a.dir, import_telegraf_dir, out);
        } else {
          return run(a, a.path, import_vector_path, out);
        }
      },
      args);
}

core::Result<void> check_import_prefix(std::string_view prefix) {
  std::string_view rest = prefix;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  bool ok = !rest.empty() && !rest.starts_with('/');
  for (bool first = true; ok; first = false) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    ok = !segment.empty() && segment != "." && segment != ".." && !(first && segment == ".kelvane");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (ok) return {};
  return core::failf("invalid --prefix {}: give a directory inside the working copy, such as layers/imported",
                     core::quoted(prefix));
}

std::string directory_name(const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  if (parts.empty() || parts.back() == ".." || parts.back() == path.root_directory()) return {};
  return output::path_display_text(parts.back());
}

core::Result<Layers> import_telegraf_dir(const fs::path& path, const ImportOptions& options) {
  // Source name and file, in source-name order (equal names keep listing order).
  std::vector<std::pair<std::string, fs::path>> inputs;
  if (names_regular_file(path)) {
    inputs.emplace_back(output::path_display_text(path.filename()), path);
  } else {
    for (const auto& [dir, shown_dir] : {std::pair<fs::path, std::string>{path, ""}, {path / "telegraf.d", "telegraf.d/"}}) {
      auto files = files_in(dir, has_conf_extension);
      if (!files) continue;  // a directory that cannot be listed has nothing to give
      for (auto& file : *files) inputs.emplace_back(shown_dir + shown_name(file.filename()), std::move(file));
    }
  }
  if (inputs.empty()) return core::failf("no *.conf files in {}", output::path_display_text(path));
  std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  return converted_layers([&](Layers& layers) -> core::Result<void> {
    for (const auto& [source, file] : inputs) {
      auto text = read_config_text(file);
      if (!text) return std::unexpected(std::move(text).error());
      auto layer = importer::telegraf_file_to_layer(source, *text, options);
      if (!layer) return std::unexpected(std::move(layer).error());
      layers.push_back(std::move(*layer));
    }
    return {};
  });
}

core::Result<Layers> import_vector_path(const fs::path& path, const ImportOptions& options) {
  const auto read_one = [&](const fs::path& file, const std::string& name) -> core::Result<core::JsonValue> {
    auto text = read_config_text(file);
    if (!text) return std::unexpected(std::move(text).error());
    return importer::read_vector_config_file(name, *text);
  };
  auto converted = converted_layers([&](Layers& layers) -> core::Result<void> {
    const auto add_layer = [&](const std::string& source, const core::JsonValue& config) -> core::Result<void> {
      auto layer = importer::vector_config_to_layer(source, config, options);
      if (!layer) return std::unexpected(std::move(layer).error());
      layers.push_back(std::move(*layer));
      return {};
    };

    if (names_regular_file(path)) {
      const std::string source = output::path_display_text(path.filename());
      auto config = read_one(path, source);
      if (!config) return std::unexpected(std::move(config).error());
      return add_layer(source, *config);
    }

    auto files = files_in(path, importer::is_vector_config_name);
    if (!files) return core::fail(output::reading_error(std::move(files).error(), path));
    for (const auto& file : *files) {
      const std::string source = shown_name(file.filename());
      auto config = read_one(file, source);
      if (!config) return std::unexpected(std::move(config).error());
      if (auto added = add_layer(source, *config); !added) return added;
    }

    // Each file of a section's subdirectory holds one component, named by
    // the file's stem; a later file with the same stem replaces an earlier one.
    core::JsonValue combined = core::JsonValue::object();
    for (const std::string_view section : importer::kNamespacedSections) {
      auto section_files = files_in(path / section, importer::is_vector_config_name);
      if (!section_files) continue;
      std::map<std::string, core::JsonValue> components;
      for (const auto& file : *section_files) {
        const std::string name = shown_name(file.filename());
        auto component = read_one(file, fmt::format("{}/{}", section, name));
        if (!component) return std::unexpected(std::move(component).error());
        components.insert_or_assign(std::string(importer::split_file_name(name).stem), std::move(*component));
      }
      if (!components.empty()) combined[std::string(section)] = core::JsonValue(components);
    }
    if (!combined.empty()) return add_layer(directory_name(path) + ".d", combined);
    return {};
  });
  if (converted && converted->empty()) {
    return core::failf("no Vector config files in {}", output::path_display_text(path));
  }
  return converted;
}

core::JsonValue tool_rows_to_json(const Layers& layers) {
  core::JsonValue rows = core::JsonValue::array();
  for (const auto& layer : layers) {
    rows.push_back({{"source", layer.source},
                    {"path", layer.path},
                    {"instances", layer.instances},
                    {"warnings", layer.warnings}});
  }
  return rows;
}

record::CommandResult print_import_summary(const record::Output& out, const WorkingCopy& copy, const Layers& layers) {
  // Every file goes to a temporary sibling first and is renamed into place
  // after one flush of the file system for many of them; at the first file
  // that cannot be written, those before it are still put in place, and the
  // user learns that the copy holds a part of the import.
  std::vector<TreeFile> files;
  files.reserve(layers.size());
  for (const auto& layer : layers) files.push_back(TreeFile{layer.path, layer.text});
  std::size_t written = 0;
  if (auto w = write_tree_files(copy.root, true, files, written); !w) {
    print_warnings_before_failure(out, warnings_of(layers));
    if (written > 0) {
      output::print_stderr_line(
          out, fmt::format("warning: {} of {} layer file(s) were written before the failure", written, layers.size()));
    }
    return std::unexpected(std::move(w).error());
  }
  core::Result<void> printed;
  if (out.json) {
    printed = output::print_json(out, core::JsonValue{{"items", tool_rows_to_json(layers)}});
  } else {
    output::Page page(out);
    for (const auto& layer : layers) {
      page.server_text(layer.source).text(" \u2192 ").server_text(layer.path);
      page.text(fmt::format(" ({} instance(s))\n", layer.instances.size()));
      for (const auto& warning : layer.warnings) page.text("  warning: ").server_text(warning).text("\n");
    }
    printed = page.finish();
  }
  if (!printed) return std::unexpected(std::move(printed).error());
  // The credentials stay in the files as the source had them; say so once
  // per layer, so nobody submits them unawares.
  for (const auto& layer : layers) {
    if (layer.credentials.empty()) continue;
    output::print_stderr_line(
        out, output::for_stderr(out, fmt::format("warning: {}: {} may hold credentials, copied in clear; use secret "
                                                 "references ({{ secretRef = \"\u2026\" }}) before you submit",
                                                 layer.path, fmt::join(layer.credentials, ", "))));
  }
  return std::uint8_t{0};
}

}  // namespace kl::cmds::tools
