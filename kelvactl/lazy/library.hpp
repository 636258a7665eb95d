#pragma once
// Shared libraries that only some commands need (libcurl, OpenSSL, libarchive,
// ICU), opened when one of their functions is first called instead of by the
// loader before main: `kelvactl --version`, `status` or `mib` then start with
// libc and libm alone.
//
// The executable is linked with a definition of every function it calls in
// such a library (the files beside this one). Each definition resolves the
// real function on its first call and calls it; the linker, told to record
// only the libraries that are needed, then records none of them. Their
// definitions are hidden, so a library loaded later still binds to its own
// dependencies, never to these. The unit tests link the real libraries.

#include <mutex>

namespace kelvactl::lazy {

// One library, named by its soname ("libcurl.so.4").
class Library {
 public:
  explicit constexpr Library(const char* soname) : soname_(soname) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The address of the function `name`, opening the library first if need be.
  // A library or a function that cannot be found ends the process with one
  // line on standard error and exit code 127, as the loader does for a library
  // that is linked the usual way.
  void* function(const char* name);

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace kelvactl::lazy

// The real `name` of `library`, as a pointer of the type its header declares,
// resolved once. The name is expanded first: ICU's headers rename every
// function to carry the library's version ("u_charType_72").
#define KL_LAZY_NAME_TEXT(name) #name
#define KL_LAZY_NAME(name) KL_LAZY_NAME_TEXT(name)
#define KL_LAZY_FUNCTION(library, name)                                                              \
  ([]() -> decltype(&::name) {                                                                       \
    static const auto resolved = reinterpret_cast<decltype(&::name)>((library).function(KL_LAZY_NAME(name))); \
    return resolved;                                                                                 \
  }())
