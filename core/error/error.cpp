/*
 * Builds the cause chain and its joined text. Each change to chain_ here ends in refresh(),
 * because alternate() and what() return the cached string.
 */
#include "core/error/error.h"

namespace varo {

Error::Error(std::string message) {
  Element el;
  el.message = std::move(message);
  el.type = typeid(PlainMessage);
  chain_.push_back(std::move(el));
  refresh();
}

Error& Error::context(std::string message) {
  Element el;
  el.message = std::move(message);
  el.type = typeid(ContextLayer);
  // Inserting at the front makes the newest context the one message() returns.
  chain_.insert(chain_.begin(), std::move(el));
  refresh();
  return *this;
}

void Error::refresh() {
  alternate_.clear();
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) alternate_ += ": ";
    alternate_ += chain_[i].message;
  }
}

}  // namespace varo
