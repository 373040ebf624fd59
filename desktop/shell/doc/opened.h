// The recently-opened record of an opening: made when a document opens,
// then sent once, either with the work that follows the bibliographic load
// of that same opening, or at once when another document is opened first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varo_desktop::shell::doc {

struct OpenedRecord {
  std::string document;  // the body file
  std::string library;
  uint64_t open = 0;  // the opening's count
  bool operator==(const OpenedRecord&) const = default;
};

// None yet (the after-load work of the opening records nothing), taken
// (sent or handed on), or the record of the latest opening.
struct OpenedPending {
  enum class State : uint8_t { Absent, Taken, Held };
  State state = State::Absent;
  OpenedRecord record;
};

struct OpenStep {
  uint64_t open = 0;                 // the new opening's count
  std::optional<OpenedRecord> send;  // the previous opening's record, to send now
};
// A document opens: the count goes up, the previous record (if still held)
// is taken to be sent now, and the new one is made when both the body file
// and the library are known.
OpenStep opened_open(OpenedPending& pending, uint64_t& open_count, const std::optional<std::string>& body,
                     const std::optional<std::string>& library);
// The bibliographic load of opening `open` completed: its record, when the
// pending one is still that opening's, taken for the after-load work.
std::optional<OpenedRecord> opened_take_for(OpenedPending& pending, uint64_t open);

}  // namespace varo_desktop::shell::doc
