#pragma once
// A run record whose standard output and error are strings, for tests of
// commands and views.

#include "kl-commands/record/output.hpp"
#include "kl-io/stream.hpp"

namespace kl::test_support {

struct StringStreams {
  io::StringWriter out;
  io::StringWriter err;
  record::Output output;

  explicit StringStreams(bool json = false) {
    output.out = &out;
    output.err = &err;
    output.json = json;
  }
  // `output` points into this object.
  StringStreams(const StringStreams&) = delete;
  StringStreams& operator=(const StringStreams&) = delete;
};

}  // namespace kl::test_support
