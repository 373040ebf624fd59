// Record readers are checked the same way: the text their writer wrote, edited
// one way per case, must read back or be refused with the expected words.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace varo::testing {

struct RecordEdit {
  const char* from;     // replaced in the good text; empty: the text as written
  const char* to;       // what stands there instead
  const char* message;  // how the refusal begins; empty: the text must read
};

// `read(text)` reads the record and checks what it read; it throws `Refusal`,
// whose words `words(e)` gives, when the record is refused.
template <class Refusal, class Read, class Words>
void expect_record_edits(const std::string& good, std::initializer_list<RecordEdit> cases, Read read,
                         Words words) {
  for (const auto& c : cases) {
    std::string text = good;
    if (*c.from) {
      const auto at = text.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.from << "\n" << text;
      text.replace(at, std::string(c.from).size(), c.to);
    }
    try {
      read(text);
      EXPECT_EQ(std::string(c.message), "") << "read although it should be refused: " << text;
    } catch (const Refusal& e) {
      const std::string said = words(e);
      EXPECT_EQ(said.rfind(c.message, 0), 0u) << text << ": " << said;
      EXPECT_NE(std::string(c.message), "") << "refused: " << said;
    }
  }
}

}  // namespace varo::testing
