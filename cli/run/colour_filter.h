// Colour codes only where they are read as colours: a stream that is no
// terminal, or any stream while NO_COLOR is set, gets the text without them.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace varo::cli {

// Passes text on to `target` with every SGR sequence ("ESC [ … m") left out;
// other control sequences (cursor moves of a progress line) pass unchanged.
// A sequence split across writes is held until it ends.
class SgrStripBuf : public std::streambuf {
 public:
  explicit SgrStripBuf(std::streambuf* target) : target_(target) {}
  ~SgrStripBuf() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void put(char c);
  void flush_held();
  std::streambuf* target_;
  std::string held_;  // an escape sequence not yet ended
};

// Puts the filter in front of standard output and standard error where
// colours are off; the returned guard puts the streams back.
class ColourFilterGuard {
 public:
  ColourFilterGuard();
  ~ColourFilterGuard();
  ColourFilterGuard(const ColourFilterGuard&) = delete;
  ColourFilterGuard& operator=(const ColourFilterGuard&) = delete;

 private:
  std::unique_ptr<SgrStripBuf> out_, err_;
  std::streambuf* old_out_ = nullptr;
  std::streambuf* old_err_ = nullptr;
};

}  // namespace varo::cli
