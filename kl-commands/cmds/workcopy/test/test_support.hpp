#pragma once
// Helpers of the working-copy tests: small tar.gz archives, beside the shared
// temporary directories and files.

#include "tests/support/archive.hpp"
#include "tests/support/files.hpp"

namespace kl::cmds::test_support {

namespace fs = std::filesystem;

using kl::test_support::ArchiveEntry;
using kl::test_support::file_names;
using kl::test_support::make_archive;
using kl::test_support::read_file;
using kl::test_support::TempDir;
using kl::test_support::write_file;

}  // namespace kl::cmds::test_support
