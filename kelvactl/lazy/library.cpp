#include "kelvactl/lazy/library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kl-io/fd_stream.hpp"

namespace kelvactl::lazy {
namespace {

// The loader's own text names the file and the reason ("libcurl.so.4: cannot
// open shared object file: No such file or directory"). Views write their
// output whole, so ending here loses no half-written line.
[[noreturn]] void fail(const char* reason) {
  kl::io::FdWriter err(STDERR_FILENO);
  (void)err.write_all(std::string("error: cannot load a library this command needs: ") +
                      (reason ? reason : "unknown reason") + "\n");
  std::_Exit(127);
}

}  // namespace

void* Library::function(const char* name) {
  std::call_once(opened_, [this] {
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) fail(::dlerror());
  });
  ::dlerror();
  void* f = ::dlsym(handle_, name);
  if (!f) fail(::dlerror());
  return f;
}

}  // namespace kelvactl::lazy
