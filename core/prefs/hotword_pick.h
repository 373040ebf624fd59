// Which words of a saved hot-word list go with one transcription, and what
// the user is told about it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/prefs/hotword_table.h"

namespace varo::prefs {

struct HotwordChoice {
  std::vector<std::string> words;  // to send, most frequent first
  size_t considered = 0;           // distinct words of at most 50 characters
};
// Most frequent first (ties keep the list's order), words of at most 50
// characters, each once, while their "，"-joined length stays within 8192 bytes.
HotwordChoice hotword_choose(const std::vector<HotwordEntry>& entries);

// The list named for a run (trimmed), from the active profile; none when
// there is no such list, it cannot be read, or it holds no words.
std::optional<HotwordLibrary> hotword_list_for_run(const std::optional<std::string>& name);

// The words of the saved list a `--hotwords 名:…` value names (by name, else
// by key), words over 50 characters dropped. Fails with the text the user
// reads: no such list (naming the lists there are), an empty list, a list of
// only long words; an unreadable store warns on `err` first.
std::vector<std::string> saved_hotword_list_words(const std::string& name, std::ostream& err);

struct HotwordRunChoice {
  std::string list;
  std::vector<std::string> words;
  std::optional<std::string> notice;
};
HotwordRunChoice hotword_list_pick(const HotwordLibrary& list);
// After a failed transcription that sent words: how to try without them.
std::optional<std::string> hotword_retry_hint(const HotwordRunChoice& choice);

}  // namespace varo::prefs
