// A table whose cells total about 1 MB but whose padded text is about 400 MB
// (one enumeration of 20,000 characters sets the width of a column, as one
// vendor MIB's SYNTAX does): written through the page writer in chunks, and
// rendered as one text first, each in its own process so each peak is its
// own. Prints the bytes, a checksum of them (equal for both) and the peak
// resident memory of each way.
//
//   kl_table_bench [ROWS] [WIDE]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kl-commands/output/page.hpp"
#include "kl-commands/output/print.hpp"
#include "kl-commands/output/table.hpp"
#include "kl-commands/record/output.hpp"
#include "kl-io/stream.hpp"

namespace {

// Counts and checksums what it is given (FNV-1a), keeping none of it.
class DigestWriter final : public kl::io::Writer {
 public:
  kl::core::Result<void> write_all(std::string_view bytes) override {
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    size += bytes.size();
    return {};
  }
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::uint64_t size = 0;
};

std::vector<kl::output::Row> make_rows(std::size_t rows, std::size_t wide) {
  std::vector<kl::output::Row> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    std::string syntax = i == rows / 2 ? std::string(wide, 'e') : "INTEGER";
    out.push_back({"object" + std::to_string(i), "1.3.6.1.4.1." + std::to_string(i), "column", std::move(syntax),
                   "read-only", i % 3 == 0 ? "seconds" : ""});
  }
  return out;
}

struct Figures {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  long peak_kib = 0;
};

// Runs one way in a child process; its peak is its own.
Figures measure(bool whole_text, std::size_t rows, std::size_t wide) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::vector<std::string> headers{"NAME", "OID", "KIND", "SYNTAX", "ACCESS", "UNITS"};
    const auto table = make_rows(rows, wide);
    DigestWriter writer;
    kl::record::Output out;
    out.out = &writer;
    if (whole_text) {
      (void)kl::output::print_stdout(out, kl::output::render_table(headers, table));
    } else {
      (void)kl::output::print_table(out, headers, table);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const Figures f{writer.size, writer.hash, usage.ru_maxrss};
    if (::write(pipe_fds[1], &f, sizeof f) != sizeof f) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Figures f;
  if (::read(pipe_fds[0], &f, sizeof f) != sizeof f) std::exit(1);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::size_t wide = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20000;
  const Figures page = measure(false, rows, wide);
  const Figures text = measure(true, rows, wide);
  std::printf("table of %zu rows, one cell of %zu characters: %.1f MB of padded text\n", rows, wide,
              static_cast<double>(page.size) / 1e6);
  std::printf("page writer (chunks):   peak %6.1f MB\n", static_cast<double>(page.peak_kib) / 1024.0);
  std::printf("one rendered text:      peak %6.1f MB\n", static_cast<double>(text.peak_kib) / 1024.0);
  std::printf("bytes %s (%llu and %llu, checksums %016llx and %016llx)\n",
              page.size == text.size && page.hash == text.hash ? "identical" : "DIFFER",
              static_cast<unsigned long long>(page.size), static_cast<unsigned long long>(text.size),
              static_cast<unsigned long long>(page.hash), static_cast<unsigned long long>(text.hash));
  return page.size == text.size && page.hash == text.hash ? 0 : 1;
}
