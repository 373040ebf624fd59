// The one failure type of the citation library: a message in the program's
// own words (Chinese for what users see) and, where there is one, the cause
// below it in the words of whatever failed.
#pragma once

#include <stdexcept>
#include <string>

namespace kiv::cite {

class CiteFailure : public std::runtime_error {
 public:
  explicit CiteFailure(const std::string& message, std::string cause = {})
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

}  // namespace kiv::cite
