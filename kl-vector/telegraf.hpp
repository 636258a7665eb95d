#pragma once
// One Telegraf configuration file as one Layer document: each plugin table an
// instance, [agent] the instance "settings.agent", [global_tags] the tags.

#include <string_view>

#include "kl-core/error.hpp"
#include "kl-vector/layer.hpp"

namespace kl::importer {

// The source name is the file's display name (a file name or a path below
// the imported directory); it names the layer and appears in the messages.
core::Result<ImportedLayer> telegraf_file_to_layer(std::string_view source, std::string_view text,
                                                   const ImportOptions& options);

}  // namespace kl::importer
