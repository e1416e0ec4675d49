/*
 * Builds error chains and flattens them into one line, walking from the outer message down through
 * its causes.
 */
#include "tools/error.hpp"

#include <cerrno>

namespace vellix::tools {

ErrorChain ErrorChain::from_os(std::error_code code) {
  ErrorChain e(code.message());
  e.os_error_ = code;
  return e;
}

ErrorChain ErrorChain::from_errno(int err) {
  return from_os(std::error_code(err, std::generic_category()));
}

std::string ErrorChain::describe_chain() const {
  std::string out = message_;
  for (const ErrorChain* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

ErrorChain with_context(ErrorChain error, std::string message) {
  ErrorChain outer(std::move(message));
  // The old error moves into a shared immutable node, so copies of a chain share its causes.
  outer.cause_ = std::make_shared<const ErrorChain>(std::move(error));
  return outer;
}

}  // namespace vellix::tools
