#pragma once
// What the Telegraf and Vector importers share: the options they receive, the
// record they return per layer file, the naming of layers and their files,
// the Layer document with its TOML text and validation, and the credential
// check of the options they copy. Pure: nothing here reads or writes a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kl-core/error.hpp"
#include "kl-core/json.hpp"

namespace kl::importer {

struct ImportOptions {
  std::string owner = "admins";
  std::string prefix = "layers/imported";
  // The structured selector; none means every host.
  std::optional<core::JsonValue> selector;
  std::int64_t precedence = 400;
};

struct ImportedLayer {
  std::string source;  // display name of the input the layer came from
  std::string path;    // below the working-copy root, "/"-separated
  std::string text;    // the document text written to the file
  std::vector<std::string> instances;  // ascending byte order
  std::vector<std::string> warnings;   // in the order they arose
  // The dotted instance and option keys whose values look like credentials
  // copied in clear (see credential_keys).
  std::vector<std::string> credentials;
};

// The warnings an import gave before it failed, each "{source}: {warning}",
// in the order they arose: its error carries them, so that the user learns
// why the input was refused (a file whose only plugin was skipped).
struct WarningsBeforeFailure {
  std::vector<std::string> lines;
};
// `error` carrying `lines` ahead of the lines it carries already.
core::Error add_warnings_before(core::Error error, std::vector<std::string> lines);
// The lines an error carries; none for an error without them.
std::vector<std::string> warnings_before(const core::Error& error);
// "{source}: {warning}" for each of the warnings.
std::vector<std::string> warning_lines(std::string_view source, const std::vector<std::string>& warnings);

// Configurations nested deeper than this are refused by every reader: the
// conversions and writers after them recurse over the value.
inline constexpr std::size_t kMaxConfigDepth = 512;
inline constexpr std::string_view kTooDeep = "nested more than 512 levels deep";

// True when the text holds only a-z, 0-9 and "_", the empty text included:
// what a Telegraf plugin name or a Vector component type may be to become the
// type in an instance key.
bool is_type_segment(std::string_view text);

// Lower-cases with the full Unicode mapping, keeps a-z, 0-9 and `extra`,
// turns every run of other characters into one "-", and trims "-" at both
// ends. The result may be empty.
std::string slugify_name(std::string_view text, char extra);

// A file name split at its last ".": no extension when there is no ".", when
// the only "." that counts is the first character (".conf"), or for "..".
struct FileNameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
FileNameParts split_file_name(std::string_view name);

// "imported-{slug}" of the stem of the source's last "/"-component, or of
// `fallback` when the source has no last component.
std::string layer_name(std::string_view source, std::string_view fallback);

// "{prefix}/{name}.toml" with the prefix's trailing "/" and every leading
// "imported-" of the name removed.
std::string layer_path(std::string_view prefix, std::string_view name);

// Makes the paths unique in list order: while a path equals an earlier one,
// the first ".toml" of its last component becomes "-2.toml".
void make_layer_paths_unique(std::vector<ImportedLayer>& layers);

// The TOML form of a JSON value: nulls are left out at every depth (a null
// itself gives nothing) and an unsigned integer above the signed 64-bit range
// becomes a float of the same value.
std::optional<core::JsonValue> json_to_toml_value(const core::JsonValue& value);

// Removes every null object member and list element below the value, at
// every depth.
void drop_json_nulls(core::JsonValue& value);

// The document skeleton: apiVersion, kind, metadata and spec, whose members
// are `spec_members` plus precedence, agentKind and instances.
core::JsonValue layer_document(std::string_view name, std::string_view source, const ImportOptions& options,
                               std::string_view agent_kind, core::JsonValue spec_members,
                               core::JsonValue instances);

// The raw TOML text of a document (keys of every table in ascending byte
// order). Refuses an unsigned integer above the signed 64-bit range.
core::Result<std::string> write_layer_toml(const core::JsonValue& document);

// The layer of a finished document: its path below the prefix, its text
// (canonical when it validates, else the raw text with one warning per
// diagnostic after `warnings`), its instance keys and credential keys.
// Fails only when the raw text cannot be written; the error carries the
// warnings.
core::Result<ImportedLayer> finish_layer(std::string_view source, const core::JsonValue& document,
                                         const ImportOptions& options, std::vector<std::string> warnings);

// The keys "{instance}.{option}[.{member}…]" (array positions left out, each
// once, in key order) of non-empty strings among the instances' options that
// look like credentials: under a key whose lower-cased name holds password,
// passwd, secret, token, auth, api_key, apikey, private_key or credential, or
// holding "://user:password@". A value that begins with "$", "@{" or
// "SECRET[" refers to the environment or a secret store and is not counted,
// and neither is a secret reference ({ secretRef = … }).
std::vector<std::string> credential_keys(const core::JsonValue& instances);

}  // namespace kl::importer
