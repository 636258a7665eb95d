#pragma once
// The import of Telegraf and Vector configurations as Layer documents of the
// working copy: the command routine, the two importers' walks over the input
// files (the conversions live in kl-vector) and the writing and printing of
// the layers. Nothing is sent to the server.

#include <filesystem>
#include <string_view>
#include <vector>

#include "kl-commands/cmds/workcopy/working_copy.hpp"
#include "kl-commands/grammar/records.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-core/error.hpp"
#include "kl-core/json.hpp"
#include "kl-vector/layer.hpp"

namespace kl::cmds::tools {

record::CommandResult run_import(const grammar::ImportCommand& args, const record::Output& out);

// A telegraf.conf (any file named directly), or the *.conf files of a
// directory and of its telegraf.d, one layer per file in source-name order.
// The error of a failure carries the warnings given before it
// (`importer::warnings_before`), as does import_vector_path's.
core::Result<std::vector<importer::ImportedLayer>> import_telegraf_dir(const std::filesystem::path& path,
                                                                      const importer::ImportOptions& options);

// A Vector configuration file, or a directory's configuration files (one
// layer each, by file name) and then one layer of its namespaced section
// subdirectories.
core::Result<std::vector<importer::ImportedLayer>> import_vector_path(const std::filesystem::path& path,
                                                                     const importer::ImportOptions& options);

// Writes every layer file below the working-copy root (the first failure ends
// it, files written before stay, and before the error standard error gets the
// layers' warnings and "warning: {k} of {n} layer file(s) were written before
// the failure" when k is not 0), then prints one line per layer with its
// warnings, or {"items": [...]} under -o json, and after that a warning on
// standard error for each layer that copied credentials in clear.
record::CommandResult print_import_summary(const record::Output& out, const WorkingCopy& copy,
                                        const std::vector<importer::ImportedLayer>& layers);

// One {"instances", "path", "source", "warnings"} object per layer.
core::JsonValue tool_rows_to_json(const std::vector<importer::ImportedLayer>& layers);

// A prefix must stay inside the working copy and off its base: once its
// trailing "/" are removed it is not empty, not absolute, has no empty, "."
// or ".." segment and does not begin with ".kelvane".
core::Result<void> check_import_prefix(std::string_view prefix);

// The name of the directory a path names ("etc/" and "etc/." name "etc");
// empty for a path whose last component is "..", or for the root.
std::string directory_name(const std::filesystem::path& path);

}  // namespace kl::cmds::tools
