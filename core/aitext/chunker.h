// Cuts a long Markdown text into chunks that each fit one AI call: whole
// paragraphs where possible, then whole lines, and inside a line only after
// a sentence end or a space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varo::aitext {

// Chunks of at most `limit` characters, in text order, never empty.
std::vector<std::string> paragraph_chunks(std::string_view text, uint64_t limit);
// The chunks the AI text tools send: at most 4000 characters each.
std::vector<std::string> text_chunks_4000(std::string_view text);

}  // namespace varo::aitext
