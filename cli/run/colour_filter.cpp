/*
 * Removes colour sequences from text on its way to another stream buffer, and hooks that filter
 * into the standard streams. Single characters and blocks both end up in put(), whose whole state
 * is held_: empty means plain text, anything else is an escape still waiting for its end. The
 * guard must hand the streams their old buffers back before its filters are destroyed.
 */
#include "cli/run/colour_filter.h"

#include <cstring>
#include <iostream>

#include "libs/platform/terminal.h"

namespace varo::cli {

namespace {
// Longer than any colour code the program writes; a longer run is no sequence of ours.
constexpr size_t kLongestSequence = 32;
}  // namespace

SgrStripBuf::~SgrStripBuf() { flush_held(); }

// Gives the held bytes to the target unchanged, for whatever turned out not to be a colour code.
void SgrStripBuf::flush_held() {
  if (held_.empty()) return;
  target_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
  held_.clear();
}

void SgrStripBuf::put(char c) {
  if (held_.empty()) {
    if (c == '\x1b')
      held_.push_back(c);
    else
      target_->sputc(c);
    return;
  }
  held_.push_back(c);
  if (held_.size() == 2) {
    if (c != '[') flush_held();  // not a control sequence
    return;
  }
  const auto u = static_cast<unsigned char>(c);
  // Bytes 0x40 to 0x7E end a control sequence. ESC [ 3 1 m ends in "m" and is dropped; ESC [ 2 K
  // ends in "K" and passes whole.
  if (u >= 0x40 && u <= 0x7E) {  // the final byte
    if (c == 'm')
      held_.clear();
    else
      flush_held();
  } else if (held_.size() > kLongestSequence) {
    flush_held();
  }
}

SgrStripBuf::int_type SgrStripBuf::overflow(int_type c) {
  // End-of-file is no character to write; not_eof returns a value that still means success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  put(traits_type::to_char_type(c));
  return c;
}

std::streamsize SgrStripBuf::xsputn(const char* s, std::streamsize n) {
  std::streamsize i = 0;
  while (i < n) {
    if (held_.empty()) {
      // Runs without an escape go on in one piece.
      const void* esc = std::memchr(s + i, '\x1b', static_cast<size_t>(n - i));
      const std::streamsize end = esc ? static_cast<const char*>(esc) - s : n;
      if (end > i) target_->sputn(s + i, end - i);
      i = end;
      if (i == n) break;
    }
    // Reached with an escape at the front or a sequence already open, so put() decides byte by
    // byte until held_ is empty again.
    put(s[i++]);
  }
  return n;
}

// Held bytes stay held, so a flush in the middle of a colour code does not let half of it out.
int SgrStripBuf::sync() { return target_->pubsync(); }

ColourFilterGuard::ColourFilterGuard() {
  if (!platform::colors_enabled(platform::Stream::Out)) {
    out_ = std::make_unique<SgrStripBuf>(std::cout.rdbuf());
    old_out_ = std::cout.rdbuf(out_.get());
  }
  if (!platform::colors_enabled(platform::Stream::Err)) {
    err_ = std::make_unique<SgrStripBuf>(std::cerr.rdbuf());
    old_err_ = std::cerr.rdbuf(err_.get());
  }
}

ColourFilterGuard::~ColourFilterGuard() {
  if (out_) {
    // Flushed while the filter is still in place; the members are destroyed only after this body,
    // when the stream no longer points at them.
    std::cout.flush();
    std::cout.rdbuf(old_out_);
  }
  if (err_) {
    std::cerr.flush();
    std::cerr.rdbuf(old_err_);
  }
}

}  // namespace varo::cli
