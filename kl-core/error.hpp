#pragma once
// The error value every fallible call returns: a message with its chain of
// causes, optionally carrying one typed payload (a UsageError, an ApiError, …)
// that the top-level run inspects for its output and exit code.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kl::core {

// An error in the use of the command line; the run gives it exit code 2.
struct UsageError {
  std::string message;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  template <class... A>
  static Error format(fmt::format_string<A...> f, A&&... args) {
    return Error(fmt::format(f, std::forward<A>(args)...));
  }

  // An error whose message is `message` and which carries `payload`.
  template <class P>
  static Error with_payload(std::string message, P payload) {
    Error e(std::move(message));
    e.payload_ = std::make_shared<const std::any>(std::move(payload));
    return e;
  }

  static Error usage(std::string message) {
    UsageError u{message};
    return with_payload(std::move(message), std::move(u));
  }

  // Puts a context message in front of this error; the payload is kept.
  template <class... A>
  Error wrap(fmt::format_string<A...> f, A&&... args) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), fmt::format(f, std::forward<A>(args)...));
    return e;
  }
  template <class... A>
  Error wrap(fmt::format_string<A...> f, A&&... args) && {
    chain_.insert(chain_.begin(), fmt::format(f, std::forward<A>(args)...));
    return std::move(*this);
  }

  // The same error carrying `payload` in place of any payload it had.
  template <class P>
  Error carrying(P payload) && {
    payload_ = std::make_shared<const std::any>(std::move(payload));
    return std::move(*this);
  }

  // The outermost message.
  const std::string& message() const;
  // The messages, outermost first, each cause after the error it explains.
  const std::vector<std::string>& chain() const { return chain_; }
  // The chain joined with ": ".
  std::string text() const;

  template <class P>
  const P* payload() const {
    return payload_ ? std::any_cast<P>(payload_.get()) : nullptr;
  }
  bool is_usage() const { return payload<UsageError>() != nullptr; }

 private:
  std::vector<std::string> chain_;
  std::shared_ptr<const std::any> payload_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthands for returning a failure from a function giving Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
template <class... A>
std::unexpected<Error> failf(fmt::format_string<A...> f, A&&... args) {
  return std::unexpected(Error::format(f, std::forward<A>(args)...));
}

}  // namespace kl::core
