/*
 * Reads the record stream of a binary PowerPoint file into blocks. The normal path goes from the
 * current user data to the persist directory, then to the document record and its lists of
 * masters, slides and notes; if that fails, the whole stream is walked in its stored order. Both
 * paths feed one State: text records collect in `pending`, flush_text turns them into paragraphs,
 * headings or list items, close_list nests the items, and flush_chunk closes a slide or notes
 * page. These steps must run in that order, or blocks change places. At the end read_ppt puts
 * notes behind their slides.
 */
#include "libs/parchy/formats/ppt/ppt.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>

#include "libs/parchy/error.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/shared/header.h"
#include "libs/parchy/shared/list.h"
#include "libs/parchy/shared/officeart.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

namespace {

// Record types, compared with the type field of a record header. Those of 0xF000 and above belong
// to the drawing records nested in slides and in the document.
constexpr std::uint16_t kUserEdit = 0x0FF5;
constexpr std::uint16_t kPersistDirectory = 0x1772;
constexpr std::uint16_t kDocument = 0x03E8;
constexpr std::uint16_t kSlideListWithText = 0x0FF0;
constexpr std::uint16_t kSlidePersist = 0x03F3;
constexpr std::uint16_t kSlide = 0x03EE;
constexpr std::uint16_t kSlideAtom = 0x03EF;
constexpr std::uint16_t kMainMaster = 0x03F8;
constexpr std::uint16_t kTextMasterStyle = 0x0FA3;
constexpr std::uint16_t kNotes = 0x03F0;
constexpr std::uint16_t kNotesAtom = 0x03F1;
constexpr std::uint16_t kHandout = 0x0FC9;
constexpr std::uint16_t kEncryption = 0x2F14;
constexpr std::uint16_t kTextHeader = 0x0F9F;
constexpr std::uint16_t kTextChars = 0x0FA0;
constexpr std::uint16_t kTextBytes = 0x0FA8;
constexpr std::uint16_t kStyleText = 0x0FA1;
constexpr std::uint16_t kHyperlink = 0x0FD3;
constexpr std::uint16_t kBlipStoreEntry = 0xF007;
constexpr std::uint16_t kGroupContainer = 0xF003;
constexpr std::uint16_t kShapeContainer = 0xF004;
constexpr std::uint16_t kClientTextbox = 0xF00D;
constexpr std::uint16_t kChildAnchor = 0xF00F;
constexpr std::uint16_t kDrawingGroup = 0x040B;
constexpr std::uint16_t kDggContainer = 0xF000;
constexpr std::uint16_t kBlipStore = 0xF001;
constexpr std::uint16_t kShapeOptions = 0xF00B;
constexpr std::uint16_t kPictureProperty = 0x0104;  // the blip store entry a shape shows

// The budget is for one State, counted across nested walks, and exceeding it is an error.
constexpr std::uint64_t kMaxRecords = 16000000;
// Containers may be nested this deep. The limit also bounds the recursion through notes and table
// cells.
constexpr std::size_t kMaxDepth = 64;
// Ends the walk back through the edits even when their offsets form a loop.
constexpr std::size_t kMaxEdits = 100;
// Pictures after this many records are left unread; no error is raised.
constexpr std::size_t kMaxPictureRecords = 100000;

// Tri-state style values.
constexpr std::uint8_t kOff = 0, kOn = 1, kUnset = 2;

// Little-endian read. Past the end it gives 0 instead of failing, so a caller for whom 0 would be
// a valid value has to check the size first.
std::uint32_t u32(std::string_view b, std::size_t off) {
  if (off + 4 > b.size()) return 0;
  return std::uint32_t(static_cast<unsigned char>(b[off])) |
         std::uint32_t(static_cast<unsigned char>(b[off + 1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[off + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[off + 3])) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t off) {
  if (off + 2 > b.size()) return 0;
  return std::uint16_t(static_cast<unsigned char>(b[off]) | static_cast<unsigned char>(b[off + 1]) << 8);
}

// A view of one record. `payload` points into the stream it was read from, so that buffer must
// outlive the record. The low 4 bits of `ver_inst` are the version and the upper 12 the instance:
// 0x001F is a container with instance 1.
struct Record {
  std::uint16_t ver_inst = 0;
  std::uint16_t type = 0;
  std::string_view payload;
  std::size_t end = 0;  // offset after the record
  bool container() const { return (ver_inst & 0xF) == 0xF; }
  std::uint16_t instance() const { return ver_inst >> 4; }
};

// The record whose header stands at `off`, when the header and its declared payload fit.
std::optional<Record> record_at(std::string_view b, std::size_t off) {
  // The header is 8 bytes: version and instance, type, and a 4-byte length. The sizes are compared
  // by subtraction, after `off` is known to lie within the data, so a huge offset or length cannot
  // wrap around.
  if (off > b.size() || b.size() - off < 8) return std::nullopt;
  const std::uint32_t len = u32(b, off + 4);
  if (len > b.size() - off - 8) return std::nullopt;
  return Record{u16(b, off), u16(b, off + 2), b.substr(off + 8, len), off + 8 + len};
}

// Splits a payload into its direct child records. It stops without an error at the first one that
// does not fit, and what follows is ignored. Each step moves on by at least the 8 header bytes, so
// the loop ends.
std::vector<Record> children(std::string_view payload) {
  std::vector<Record> out;
  std::size_t off = 0;
  while (auto r = record_at(payload, off)) {
    out.push_back(*r);
    off = r->end;
  }
  return out;
}

// Looks only at direct children and stops at the first match, without collecting the others.
std::optional<Record> first_child(std::string_view payload, std::uint16_t type) {
  std::size_t off = 0;
  while (auto r = record_at(payload, off)) {
    if (r->type == type) return r;
    off = r->end;
  }
  return std::nullopt;
}

// ---- Style exceptions ----

struct ParaException {
  // Stays unset when the exception does not mention the bullet, which leaves the choice to the
  // master.
  std::uint8_t bullet = kUnset;
  // Offset just after the exception, where the next structure begins.
  std::size_t end = 0;
};
// Character counterpart of ParaException: two tri-state values and the offset behind the data.
struct CharException {
  std::uint8_t bold = kUnset, italic = kUnset;
  std::size_t end = 0;
};

// Steps over a paragraph exception and keeps only its bullet flag. A 32-bit mask says which
// optional fields follow, and their sizes have to be added up exactly, since the next structure
// has no marker of its own. Mask 0x91 has bits 0, 4 and 7 set: 4 bytes of mask, 2 of flags and 2
// for each of the other two fields, 10 in all.
std::optional<ParaException> pf_exception_skip(std::string_view p, std::size_t pos) {
  if (pos > p.size() || p.size() - pos < 4) return std::nullopt;
  const std::uint32_t mask = u32(p, pos);
  pos += 4;
  ParaException out;
  // Keeps `pos` at or below the size, so the subtractions in this function cannot wrap.
  auto take = [&](std::size_t n) {
    if (p.size() - pos < n) return false;
    pos += n;
    return true;
  };
  // The four lowest bits share one 2-byte flag word, present when at least one of them is set.
  if (mask & 0xF) {
    if (p.size() - pos < 2) return std::nullopt;
    const std::uint16_t flags = u16(p, pos);
    pos += 2;
    // The mask bit says that the bullet is specified, the flag bit says whether it is on. Without
    // the mask bit the value stays unset.
    if (mask & 1) out.bullet = flags & 1 ? kOn : kOff;
  }
  const std::pair<int, std::size_t> fields[] = {{7, 2},  {4, 2},  {6, 2}, {5, 4},  {11, 2}, {12, 2},
                                                {13, 2}, {14, 2}, {8, 2}, {10, 2}, {15, 2}};
  for (auto [bit, size] : fields)
    if ((mask >> bit & 1) && !take(size)) return std::nullopt;
  // The tab stops are the one field of variable length: a 2-byte count and 4 bytes for each stop,
  // so 3 stops take 14 bytes.
  if (mask >> 20 & 1) {
    if (p.size() - pos < 2) return std::nullopt;
    const std::size_t stops = u16(p, pos);
    pos += 2;
    if (!take(4 * stops)) return std::nullopt;
  }
  if ((mask >> 16 & 1) && !take(2)) return std::nullopt;
  // Bits 17 to 19 share one 2-byte field, so it is taken once however many of them are set.
  if ((mask & (7u << 17)) && !take(2)) return std::nullopt;
  if ((mask >> 21 & 1) && !take(2)) return std::nullopt;
  out.end = pos;
  return out;
}

// Works like pf_exception_skip for character formatting and keeps bold and italic. Mask 0x00020001
// takes 8 bytes: the mask, the style word for bit 0 and 2 bytes for bit 17. Bold is then known and
// italic stays unset.
std::optional<CharException> cf_exception_read(std::string_view p, std::size_t pos) {
  if (pos > p.size() || p.size() - pos < 4) return std::nullopt;
  const std::uint32_t mask = u32(p, pos);
  pos += 4;
  CharException out;
  // Any of the low 16 bits brings the shared style word, even if neither bold nor italic is among
  // them.
  if (mask & 0xFFFF) {
    if (p.size() - pos < 2) return std::nullopt;
    const std::uint16_t style = u16(p, pos);
    pos += 2;
    if (mask & 1) out.bold = style & 1 ? kOn : kOff;
    if (mask & 2) out.italic = style & 2 ? kOn : kOff;
  }
  const std::pair<int, std::size_t> fields[] = {{16, 2}, {21, 2}, {22, 2}, {23, 2}, {17, 2}, {18, 4},
                                                {19, 2}, {20, 4}, {24, 2}, {25, 2}, {26, 4}};
  for (auto [bit, size] : fields) {
    if (!(mask >> bit & 1)) continue;
    if (p.size() - pos < size) return std::nullopt;
    pos += size;
  }
  out.end = pos;
  return out;
}

// ---- Masters ----

struct Level {
  // What a master sets for one indent level. Unset values leave the text neither bold nor italic
  // and without a bullet.
  std::uint8_t bullet = kUnset, bold = kUnset, italic = kUnset;
};
using TextStyles = std::map<std::uint16_t, std::vector<Level>>;
// `styles` is keyed by text type, which is the instance of the style record, and indexed inside by
// indent level.
struct Master {
  std::uint32_t id = 0;
  TextStyles styles;
};

// Gives a level with all values unset when the master has no style for this text type or fewer
// levels than asked for, so callers need no checks of their own.
Level master_level_style(const std::vector<Level>* levels, std::uint64_t level) {
  if (!levels || level >= levels->size() || (*levels)[level].bullet == 3) return {};
  return (*levels)[level];
}

// Reads the level styles of a master for each text type. When a type occurs twice, the first
// record counts.
TextStyles read_master_styles(std::string_view master) {
  TextStyles out;
  std::set<std::uint16_t> seen;
  for (const auto& r : children(master)) {
    if (r.type != kTextMasterStyle || !seen.insert(r.instance()).second) continue;
    std::vector<Level> levels;
    const std::string_view p = r.payload;
    if (p.size() >= 2) {
      // At most 10 levels are read, whatever count the record declares.
      const std::size_t count = std::min<std::size_t>(u16(p, 0), 10);
      std::size_t pos = 2;
      for (std::size_t i = 0; i < count; ++i) {
        // From instance 5 on, 2 extra bytes stand before each level and have to be stepped over.
        if (r.instance() >= 5) {
          if (p.size() - pos < 2) break;
          pos += 2;
        }
        auto pf = pf_exception_skip(p, pos);
        // A level that cannot be read ends the list. The earlier ones stay, and their index is
        // still their indent level.
        if (!pf) break;
        auto cf = cf_exception_read(p, pf->end);
        if (!cf) break;
        levels.push_back({pf->bullet, cf->bold, cf->italic});
        pos = cf->end;
      }
    }
    out[r.instance()] = std::move(levels);
  }
  return out;
}

// ---- Slide text ----

struct ParaRun {
  // Length of the run in UTF-16 units, the same measure in which the text is stored.
  std::uint32_t count = 0;
  std::uint16_t indent = 0;
  std::uint8_t bullet = kUnset;
};
struct CharRun {
  std::uint32_t count = 0;
  std::uint8_t bold = kUnset, italic = kUnset;
};

// Text that is read but not yet turned into blocks. `type` is 1 until a header says otherwise, and
// `runs` stays empty if no style record follows.
struct PendingText {
  std::uint8_t type = 1;
  std::u16string units;
  std::optional<std::pair<std::vector<ParaRun>, std::vector<CharRun>>> runs;
};

// The blocks of one slide or one notes page. `key` is the slide identifier that pairs the two, if
// there is one.
struct Chunk {
  std::vector<Block> blocks;
  std::optional<std::uint32_t> key;
  bool notes = false;
};

// Everything a walk carries along. `pending`, `items` and `chunk` are three stages of the same
// content, the oldest in `chunk`, so they are emptied from `pending` onward.
struct State {
  std::optional<PendingText> pending;
  std::vector<FlatListItem> items;
  std::vector<Block> chunk;
  std::vector<Chunk> chunks;
  std::vector<Master> masters;
  // Index into `masters` for the current slide. It may point past the end when no master was read,
  // so flush_text checks it.
  std::size_t master = 0;
  bool notes = false, include_notes = false, encrypted = false;
  std::uint64_t records = 0;
  std::int64_t list_counter = 0;
  // Blip store entry (from 1) -> the asset read for it from the Pictures stream.
  std::map<std::uint32_t, std::size_t> store_assets;
};

void count_record(State& s) {
  if (++s.records > kMaxRecords)
    throw DocumentError::resource_limit("max_records",
                                        fmt::format("record stream exceeds {} records", kMaxRecords));
}

// Nests the collected list items and appends them to the chunk. It has to run before a block
// outside the list is added, or that block would stand ahead of items that came before it.
void close_list(State& s) {
  if (s.items.empty()) return;
  for (auto& b : nest_list_items(std::move(s.items))) s.chunk.push_back(std::move(b));
  s.items.clear();
}

struct Para {
  std::vector<Inline> inlines;
  std::uint16_t indent = 0;
  std::uint8_t bullet = kUnset;
};

// Turns the pending text into blocks. It goes through the UTF-16 units once, moving along the
// paragraph and character runs in step, cuts the text into paragraphs, and then sorts these into
// headings, list items and plain paragraphs. Where a run leaves a value unset, the master's level
// for the current indent supplies it.
void flush_text(State& s) {
  if (!s.pending) return;
  PendingText t = std::move(*s.pending);
  // Cleared right after the move, so a second flush finds nothing and does not repeat the text.
  s.pending.reset();
  if (t.units.empty()) return;
  // A new number for each text, so items from two text boxes do not share a list identifier.
  const std::int64_t list_id = ++s.list_counter;
  const std::vector<Level>* levels = nullptr;
  if (s.master < s.masters.size())
    if (auto it = s.masters[s.master].styles.find(t.type); it != s.masters[s.master].styles.end())
      levels = &it->second;

  static const std::vector<ParaRun> no_para;
  static const std::vector<CharRun> no_char;
  const auto& pruns = t.runs ? t.runs->first : no_para;
  const auto& cruns = t.runs ? t.runs->second : no_char;
  std::size_t pi = 0, ci = 0;
  std::uint64_t pleft = pruns.empty() ? 0 : pruns[0].count;
  std::uint64_t cleft = cruns.empty() ? 0 : cruns[0].count;

  std::vector<Para> paras;
  Para cur;
  std::string collected;
  std::uint32_t collected_style = 0;
  // Ends a stretch of equally styled text. Text that cleaning leaves empty adds no inline.
  auto close_text = [&] {
    std::string cleaned = clean_text(collected);
    if (!cleaned.empty()) cur.inlines.push_back(Inline::make_text(std::move(cleaned), collected_style));
    collected.clear();
  };
  std::size_t i = 0;
  while (i < t.units.size()) {
    char32_t c = t.units[i];
    std::size_t n = 1;
    // A surrogate pair is one character but two units: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. `n` keeps the unit count, because the runs are measured in units. A surrogate
    // without its partner becomes the replacement character U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.units.size() && t.units[i + 1] >= 0xDC00 &&
        t.units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t.units[i + 1] - 0xDC00);
      n = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    const ParaRun* pr = pi < pruns.size() ? &pruns[pi] : nullptr;
    const CharRun* cr = ci < cruns.size() ? &cruns[ci] : nullptr;
    const std::uint16_t indent = pr ? pr->indent : 0;
    const std::uint8_t bullet = pr ? pr->bullet : kUnset;
    const Level lv = master_level_style(levels, indent);
    bool bold = lv.bold == kOn, italic = lv.italic == kOn;
    // A value set by the run beats the master in both directions, so a run can also switch bold
    // off.
    if (cr && cr->bold != kUnset) bold = cr->bold == kOn;
    if (cr && cr->italic != kUnset) italic = cr->italic == kOn;
    const std::uint32_t style = (bold ? kStrong : 0) | (italic ? kEmphasis : 0);
    if (c == 11) {
      close_text();
      cur.inlines.push_back(Inline::line_break());
    } else if (c == 13) {
      // Character 13 ends a paragraph, which takes its indent and bullet from the run that covers
      // this character.
      close_text();
      cur.indent = indent;
      cur.bullet = bullet;
      paras.push_back(std::move(cur));
      cur = Para{};
    } else {
      if (!collected.empty() && style != collected_style) close_text();
      collected_style = style;
      append_utf8(collected, c);
    }
    if (pr) {
      // A run is used up when no more units remain than were just read. A run of 3 covers "ab" and
      // the paragraph end, and the next character falls under the next run.
      if (pleft <= n) {
        ++pi;
        pleft = pi < pruns.size() ? pruns[pi].count : 0;
      } else {
        pleft -= n;
      }
    }
    if (cr) {
      if (cleft <= n) {
        ++ci;
        cleft = ci < cruns.size() ? cruns[ci].count : 0;
      } else {
        cleft -= n;
      }
    }
    i += n;
  }
  close_text();
  // Text need not end with character 13, so a last paragraph may still be open. It uses the run
  // that stands after its last unit: with "ab" and a run of 3, one unit is left and the run still
  // applies.
  if (!cur.inlines.empty()) {
    const ParaRun* pr = pi < pruns.size() ? &pruns[pi] : nullptr;
    cur.indent = pr ? pr->indent : 0;
    cur.bullet = pr ? pr->bullet : kUnset;
    paras.push_back(std::move(cur));
  }

  const bool title = t.type == 0 || t.type == 6;
  for (auto& p : paras) {
    // A blank paragraph gives no block, but it ends the list before it.
    if (is_blank(p.inlines)) {
      close_list(s);
      continue;
    }
    const Level lv = master_level_style(levels, p.indent);
    // Titles are tested before bullets, so a title paragraph becomes a heading even when its level
    // has a bullet. The emphasis set by the master is handed over to be removed, since it is the
    // look of the title.
    if (title) {
      close_list(s);
      strip_style_emphasis(p.inlines, (lv.bold == kOn ? kStrong : 0) | (lv.italic == kOn ? kEmphasis : 0));
      Block h = Block::heading(2, std::move(p.inlines));
      // Taken from the heading itself, because the paragraph's inlines have been moved into it.
      h.anchor = inline_plain_text(h.inlines);
      s.chunk.push_back(std::move(h));
      continue;
    }
    // The paragraph's own setting comes first, and the master's is used only when that one is
    // unset.
    const std::uint8_t bullet = p.bullet != kUnset ? p.bullet : lv.bullet;
    if (bullet != kUnset && (bullet & 1)) {
      FlatListItem f;
      f.blocks.push_back(Block::paragraph(std::move(p.inlines)));
      f.level = p.indent;
      f.list_id = list_id;
      f.format = NumberFormat::Bullet;
      f.number = 0;
      // Items wait here and reach the chunk only through close_list, which needs a complete list
      // to nest it.
      s.items.push_back(std::move(f));
    } else {
      close_list(s);
      s.chunk.push_back(Block::paragraph(std::move(p.inlines)));
    }
  }
}

// Text without a header before it still gets a pending entry, with the default type. Several text
// records in a row are joined.
void append_units(State& s, std::u16string units) {
  if (!s.pending) s.pending = PendingText{};
  s.pending->units += units;
}

// Reads the paragraph runs and then the character runs that describe the pending text. The text
// has to be complete by now, since its length decides where the paragraph runs end.
void read_style_runs(PendingText& t, std::string_view p) {
  const std::uint64_t total = t.units.size();
  std::vector<ParaRun> paras;
  std::vector<CharRun> chars;
  std::size_t pos = 0;
  std::uint64_t sum = 0;
  bool ok = true;
  while (p.size() - pos >= 6) {
    ParaRun r;
    r.count = u32(p, pos);
    r.indent = u16(p, pos + 4);
    auto pf = pf_exception_skip(p, pos + 6);
    if (!pf) {
      spdlog::debug(
          "[parchy::formats::ppt::styletext] unparseable paragraph style run; keeping styling parsed so far");
      ok = false;
      break;
    }
    r.bullet = pf->bullet;
    pos = pf->end;
    paras.push_back(r);
    sum += r.count;
    // The runs count one unit more than the text holds. For 5 units, runs of 3 and 3 add up to 6,
    // so the loop stops there and the character runs begin. A run of length 0 would make no
    // progress through the text and also ends the loop.
    if (r.count == 0 || sum > total) break;
  }
  sum = 0;
  // Skipped when a paragraph run could not be read, because the start of the character runs is
  // then unknown.
  while (ok && p.size() - pos >= 4 && sum <= total) {
    CharRun r;
    r.count = u32(p, pos);
    auto cf = cf_exception_read(p, pos + 4);
    if (!cf) {
      spdlog::debug(
          "[parchy::formats::ppt::styletext] unparseable character style run; dropping remaining styling");
      break;
    }
    r.bold = cf->bold;
    r.italic = cf->italic;
    pos = cf->end;
    chars.push_back(r);
    sum += r.count;
    if (r.count == 0) break;
  }
  t.runs = std::pair{std::move(paras), std::move(chars)};
}

void text_record(State& s, std::uint16_t type, std::string_view p) {
  switch (type) {
    case kTextHeader:
      // A header starts a new text, so the previous one is finished first, while its own type and
      // runs are still in place.
      flush_text(s);
      s.pending = PendingText{};
      s.pending->type = p.empty() ? 1 : static_cast<unsigned char>(p[0]);
      break;
    case kTextChars: {
      std::u16string units;
      // Two bytes make one unit, and a single byte left at the end is ignored.
      for (std::size_t i = 0; i + 1 < p.size(); i += 2) units.push_back(u16(p, i));
      append_units(s, std::move(units));
      break;
    }
    case kTextBytes: {
      std::u16string units;
      // One byte is one unit from 0 to 255. The cast to unsigned keeps bytes from 0x80 up from
      // being sign-extended.
      for (char c : p) units.push_back(static_cast<unsigned char>(c));
      append_units(s, std::move(units));
      break;
    }
    case kStyleText:
      if (s.pending) read_style_runs(*s.pending, p);
      break;
    case kHyperlink:
      spdlog::debug("[parchy::formats::ppt] ppt hyperlink records present; targets are not resolved");
      break;
    default:
      break;
  }
}

// Closes the current slide or notes page. Pending text and open lists go in first. Nothing is
// stored when no blocks resulted, and the notes flag is read at this moment, so callers change it
// only after the call.
void flush_chunk(State& s, std::optional<std::uint32_t> key) {
  flush_text(s);
  close_list(s);
  if (s.chunk.empty()) return;
  s.chunks.push_back(Chunk{std::move(s.chunk), key, s.notes});
  s.chunk.clear();
}

// Declared early because read_table calls raw_walk for the text in a cell, and raw_walk calls
// read_table for a table group.
void raw_walk(State& s, std::string_view payload, std::size_t depth = 0);

// A shape that shows a stored picture puts the picture where the shape stands among the slide's
// text, so the picture is linked and not only written out.
void picture_shape(State& s, std::string_view shape) {
  auto options = first_child(shape, kShapeOptions);
  if (!options) return;
  // The instance of the options record is the number of properties, 6 bytes each: a 2-byte word
  // whose low 14 bits are the property number, and a 4-byte value. The payload size is tested too,
  // as the declared number may exceed what is there.
  for (std::size_t i = 0; i < options->instance() && 6 * i + 6 <= options->payload.size(); ++i) {
    if ((u16(options->payload, 6 * i) & 0x3FFF) != kPictureProperty) continue;
    auto it = s.store_assets.find(u32(options->payload, 6 * i + 2));
    if (it == s.store_assets.end()) return;
    // Text and list items before the shape have to reach the chunk first, or the picture would
    // stand ahead of them.
    flush_text(s);
    close_list(s);
    s.chunk.push_back(Block::paragraph({Inline::image("", "", it->second)}));
    return;
  }
}

// A group shape that is a table: its own shape carries the table property (id 0x039F, bit 0) in one of
// its property tables.
bool table_group(std::string_view group) {
  // The first shape in a group describes the group itself, so only that one is examined.
  auto own = first_child(group, kShapeContainer);
  if (!own) return false;
  for (const auto& c : children(own->payload)) {
    if (c.type != 0xF00B && c.type != 0xF121 && c.type != 0xF122) continue;
    for (std::size_t i = 0; i < c.instance() && 6 * i + 6 <= c.payload.size(); ++i)
      if ((u16(c.payload, 6 * i) & 0x3FFF) == 0x039F && (u32(c.payload, 6 * i + 2) & 1)) return true;
  }
  return false;
}

// The cells of a table group laid on the grid their edges make: every left and right edge is a column
// boundary, every top and bottom edge a row boundary, and a cell spans the columns and rows between its
// edges. Border lines (no area) are no cells. A grid that cannot hold the cells (overlaps, or more
// positions than the span budget) leaves the cells as paragraphs in their order, as they come.
void read_table(State& s, std::string_view group, std::size_t depth) {
  flush_text(s);
  close_list(s);
  struct Cell {
    std::int32_t left, top, right, bottom;
    std::vector<Block> blocks;
  };
  std::vector<Cell> cells;
  // Blocks collected before the table are set aside, because s.chunk is used to gather the text of
  // one cell at a time. They are put back before the table is added.
  std::vector<Block> outside = std::move(s.chunk);
  s.chunk.clear();
  bool own = true;
  for (const auto& c : children(group)) {
    count_record(s);
    if (c.type != kShapeContainer) continue;
    if (own) {  // the group's own shape
      own = false;
      continue;
    }
    auto anchor = first_child(c.payload, kChildAnchor);
    // The anchor holds four signed 32-bit values in the order left, top, right, bottom.
    if (!anchor || anchor->payload.size() < 16) continue;
    Cell cell{std::int32_t(u32(anchor->payload, 0)),
              std::int32_t(u32(anchor->payload, 4)),
              std::int32_t(u32(anchor->payload, 8)),
              std::int32_t(u32(anchor->payload, 12)),
              {}};
    if (cell.right <= cell.left || cell.bottom <= cell.top) continue;
    if (auto box = first_child(c.payload, kClientTextbox)) {
      // Runs the ordinary walk on the cell's text box, so cell text gets the same styles and lists
      // as other text. The flushes after it are needed before the blocks can be taken.
      raw_walk(s, box->payload, depth + 1);
      flush_text(s);
      close_list(s);
      cell.blocks = std::move(s.chunk);
      s.chunk.clear();
    }
    cells.push_back(std::move(cell));
  }
  s.chunk = std::move(outside);
  if (cells.empty()) return;
  auto as_paragraphs = [&] {
    for (auto& c : cells)
      for (auto& b : c.blocks) s.chunk.push_back(std::move(b));
  };
  // Two cells from 0 to 100 and from 100 to 300 give the edges 0, 100 and 300 once sorted and made
  // unique, which is two columns.
  std::vector<std::int32_t> xs, ys;
  for (const auto& c : cells) {
    xs.insert(xs.end(), {c.left, c.right});
    ys.insert(ys.end(), {c.top, c.bottom});
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // At least one cell exists and each has an area, so both lists hold two or more edges and the
  // subtraction cannot go below zero.
  const std::uint64_t rows = ys.size() - 1, cols = xs.size() - 1;
  // Tested before the grid is allocated, since many cells with different edges make far more
  // positions than cells.
  if (rows * cols > TableBuilder::kMaxExpansion) return as_paragraphs();
  // Each edge asked for is in the list, so the lower bound is its exact position.
  auto index = [](const std::vector<std::int32_t>& v, std::int32_t x) {
    return std::size_t(std::lower_bound(v.begin(), v.end(), x) - v.begin());
  };
  // The number of the cell that covers each position, or -1 for a gap. Meeting a position that is
  // already taken means that two cells overlap.
  std::vector<int> owner(rows * cols, -1);
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const auto& c = cells[k];
    for (std::size_t r = index(ys, c.top); r < index(ys, c.bottom); ++r)
      for (std::size_t col = index(xs, c.left); col < index(xs, c.right); ++col) {
        if (owner[r * cols + col] != -1) return as_paragraphs();
        owner[r * cols + col] = int(k);
      }
  }
  TableBuilder tb;
  for (std::size_t r = 0; r < rows; ++r) {
    tb.new_row();
    for (std::size_t col = 0; col < cols; ++col) {
      const int k = owner[r * cols + col];
      // A gap becomes an empty cell, so the cells after it keep their columns.
      if (k < 0) {
        tb.place({}, 1, 1);
        continue;
      }
      auto& c = cells[std::size_t(k)];
      // A cell is placed once, at its top left position. The other positions it covers are only
      // marked, which keeps the builder in step with the grid.
      if (index(ys, c.top) != r || index(xs, c.left) != col) {
        tb.pad_position();
        continue;
      }
      // The spans are differences of edge positions: in the grid with edges 0, 100 and 300, a cell
      // from 0 to 300 starts at column 0 and spans 2.
      tb.place(std::move(c.blocks), std::uint32_t(index(ys, c.bottom) - r),
               std::uint32_t(index(xs, c.right) - col));
    }
  }
  Block t = tb.finish(0);
  t.header_rows = detect_header_rows(t.rows, 0);
  s.chunk.push_back(std::move(t));
}

// Walks a payload and every container in it. `depth` counts the lists already open around it, so
// notes walked inside notes still meet the nesting limit.
void raw_walk(State& s, std::string_view payload, std::size_t depth) {
  // A container being read and the position in it. Keeping these on a vector avoids recursion for
  // ordinary containers.
  struct Open {
    std::string_view bytes;
    std::size_t pos = 0;
  };
  std::vector<Open> stack{{payload, 0}};
  while (!stack.empty()) {
    // When no further record fits, only this container ends, and the walk goes on in the one
    // around it.
    auto r = record_at(stack.back().bytes, stack.back().pos);
    if (!r) {
      stack.pop_back();
      continue;
    }
    // Moved on before the container is entered, so that the walk resumes behind it once it is
    // finished.
    stack.back().pos = r->end;
    count_record(s);
    if (!r->container()) {
      text_record(s, r->type, r->payload);
      continue;
    }
    // Text in masters, handouts and lists of instance 1 or higher is not part of the slides and is
    // skipped with all it contains.
    if (r->type == kMainMaster || r->type == kHandout ||
        (r->type == kSlideListWithText && r->instance() >= 1))
      continue;
    if (r->type == kEncryption) {
      s.encrypted = true;
      continue;
    }
    if (r->type == kNotes) {
      // Notes are read here only when the whole stream is walked; otherwise convert_slides reads
      // them from their own list.
      if (!s.include_notes) continue;
      if (auto atom = first_child(r->payload, kNotesAtom);
          atom && atom->payload.size() >= 4 && static_cast<std::int32_t>(u32(atom->payload, 0)) < 0)
        continue;
      if (depth + stack.size() >= kMaxDepth)
        throw DocumentError::resource_limit("max_record_depth",
                                            fmt::format("record nesting exceeds {}", kMaxDepth));
      // The flush before and after separates the notes from the slide content around them. The
      // flag changes between the flushes, so each chunk is marked for what it holds. The notes are
      // walked by a nested call so that their end is known.
      flush_chunk(s, std::nullopt);
      s.notes = true;
      raw_walk(s, r->payload, depth + stack.size());
      flush_chunk(s, std::nullopt);
      s.notes = false;
      continue;
    }
    if (depth + stack.size() >= kMaxDepth)
      throw DocumentError::resource_limit("max_record_depth",
                                          fmt::format("record nesting exceeds {}", kMaxDepth));
    // read_table deals with the whole group, so it is not pushed as well, which would give the
    // cell text twice.
    if (r->type == kGroupContainer && table_group(r->payload)) {
      read_table(s, r->payload, depth + stack.size());
      continue;
    }
    // The picture is added first, and then the shape is walked like any container for its text.
    if (r->type == kShapeContainer) picture_shape(s, r->payload);
    stack.push_back({r->payload, 0});
  }
}

// ---- Persist directory ----

struct Directory {
  // Maps a persist identifier to the offset of its record in the stream. `document` is the
  // identifier of the document record, not an offset.
  std::map<std::uint32_t, std::uint32_t> offsets;
  std::optional<std::uint32_t> document;
};

// Follows the chain of edits from the one named in the current user data back through the previous
// ones and merges their directories. A damaged edit or directory makes the whole result unusable,
// and the caller then walks the stream instead.
std::optional<Directory> read_directory(std::string_view stream, std::string_view current_user) {
  if (current_user.size() < 20) return std::nullopt;
  std::uint32_t off = u32(current_user, 16);
  if (off == 0) return std::nullopt;
  Directory d;
  for (std::size_t edits = 0; off != 0 && edits < kMaxEdits; ++edits) {
    auto edit = record_at(stream, off);
    if (!edit || edit->type != kUserEdit || edit->payload.size() < 16) return std::nullopt;
    // The first edit in the chain that names a document decides.
    if (!d.document && edit->payload.size() >= 20) d.document = u32(edit->payload, 16);
    if (auto dir = record_at(stream, u32(edit->payload, 12)); dir && dir->type == kPersistDirectory) {
      const std::string_view p = dir->payload;
      std::size_t pos = 0;
      while (pos < p.size()) {
        if (p.size() - pos < 4) return std::nullopt;
        const std::uint32_t w = u32(p, pos);
        pos += 4;
        // One word holds the first identifier in its low 20 bits and the count in the upper 12:
        // 0x00300005 stands for identifiers 5, 6 and 7, whose offsets follow.
        const std::uint32_t first = w & 0xFFFFF, count = w >> 20;
        if ((p.size() - pos) / 4 < count) return std::nullopt;
        // emplace keeps an entry that is already there, so an edit reached earlier in the chain
        // wins over the ones it points back to.
        for (std::uint32_t i = 0; i < count; ++i) d.offsets.emplace(first + i, u32(p, pos + 4 * i));
        pos += 4 * std::size_t(count);
      }
    }
    const std::uint32_t prev = u32(edit->payload, 8);
    // An edit that names itself as its predecessor ends the chain.
    if (prev == off) break;
    off = prev;
  }
  return d;
}

// Gives nothing for an unknown identifier or a record that does not fit. The type is not checked
// here, so callers compare it themselves.
std::optional<Record> resolve(const Directory& d, std::string_view stream, std::uint32_t persist_id) {
  auto it = d.offsets.find(persist_id);
  if (it == d.offsets.end()) return std::nullopt;
  return record_at(stream, it->second);
}

enum class Mode { Slides, Notes };

// Reads a list in which a persist record opens each slide or notes page and the text up to the
// next one belongs to it. A page is therefore finished only when the next one begins or the list
// ends: its container is walked then, behind the text from the list.
void convert_slides(State& s, std::string_view list, const Directory& d, std::string_view stream, Mode mode,
                    std::uint16_t container_type) {
  std::optional<Record> prev;
  // Walks the container of the page that is ending and returns its key: for a slide its own
  // identifier, for notes the slide named in the notes atom. An identifier of 0 means no key.
  auto close_slide = [&]() -> std::optional<std::uint32_t> {
    if (!prev) return std::nullopt;
    std::optional<Record> target = resolve(d, stream, u32(prev->payload, 0));
    if (target && target->type == container_type) raw_walk(s, target->payload);
    if (mode == Mode::Slides) {
      const std::uint32_t id = prev->payload.size() >= 16 ? u32(prev->payload, 12) : 0;
      if (id != 0) return id;
      return std::nullopt;
    }
    if (!target || target->type != container_type) return std::nullopt;
    auto atom = first_child(target->payload, kNotesAtom);
    if (atom && atom->payload.size() > 3 && u32(atom->payload, 0) != 0) return u32(atom->payload, 0);
    return std::nullopt;
  };
  std::size_t off = 0;
  while (auto r = record_at(list, off)) {
    off = r->end;
    if (r->type == kSlidePersist) {
      // The argument is evaluated before the call, so the container's content is already collected
      // when the chunk is flushed. The old master is still in force at this point and is replaced
      // only below.
      flush_chunk(s, close_slide());
      s.notes = mode == Mode::Notes;
      prev = r->payload.size() >= 4 ? std::optional<Record>(*r) : std::nullopt;
      if (mode == Mode::Slides) {
        // The first master applies when the slide names none that is known.
        s.master = 0;
        if (prev)
          if (auto slide = resolve(d, stream, u32(r->payload, 0)); slide && slide->type == kSlide)
            if (auto atom = first_child(slide->payload, kSlideAtom); atom && atom->payload.size() >= 16) {
              const std::uint32_t id = u32(atom->payload, 12);
              for (std::size_t m = 0; m < s.masters.size(); ++m)
                if (s.masters[m].id == id) {
                  s.master = m;
                  break;
                }
            }
      }
      continue;
    }
    count_record(s);
    if (!r->container()) {
      text_record(s, r->type, r->payload);
    } else if (r->type == kNotes || r->type == kMainMaster || r->type == kHandout ||
               (r->type == kSlideListWithText && r->instance() >= 1)) {
      continue;
    } else if (r->type == kEncryption) {
      s.encrypted = true;
    } else {
      raw_walk(s, r->payload);
    }
  }
  // No persist record follows the last page, so it is closed here.
  flush_chunk(s, close_slide());
}

std::map<std::uint32_t, std::uint32_t> blip_store_offsets(std::string_view document_payload);

// The slides through the persist directory; false when the directory cannot be used.
bool read_by_directory(State& s, std::string_view stream, std::string_view current_user,
                       const std::map<std::uint32_t, std::size_t>& pictures_at) {
  // The checks up to the slide list change nothing in the state and return false. Masters and
  // picture links have to be in place before the slides are converted, as both are used while text
  // and shapes are read.
  auto d = read_directory(stream, current_user);
  if (!d || !d->document) return false;
  auto doc = resolve(*d, stream, *d->document);
  if (!doc || doc->type != kDocument) return false;
  std::optional<Record> slides, masters, notes;
  for (const auto& c : children(doc->payload)) {
    if (c.type != kSlideListWithText) continue;
    // The instance tells the lists apart: 0 for slides, 1 for masters, 2 for notes. The first of
    // each kind is used.
    if (c.instance() == 0 && !slides) slides = c;
    if (c.instance() == 1 && !masters) masters = c;
    if (c.instance() == 2 && !notes) notes = c;
  }
  if (!slides) return false;
  // Joins two maps through the offset: entry number to offset, and offset to stored asset. Entries
  // without a readable picture are left out.
  for (const auto& [entry, offset] : blip_store_offsets(doc->payload))
    if (auto it = pictures_at.find(offset); it != pictures_at.end()) s.store_assets[entry] = it->second;
  if (masters)
    for (const auto& c : children(masters->payload)) {
      if (c.type != kSlidePersist || c.payload.size() < 16) continue;
      if (auto m = resolve(*d, stream, u32(c.payload, 0)); m && m->type == kMainMaster)
        s.masters.push_back({u32(c.payload, 12), read_master_styles(m->payload)});
    }
  // Without a usable master list, the masters are picked out of the directory. The set puts their
  // offsets in order and removes duplicates, so the first in the stream becomes the default. With
  // identifier 0 they are not told apart by slide.
  if (s.masters.empty()) {
    std::set<std::uint32_t> offsets;
    for (const auto& [id, off] : d->offsets) offsets.insert(off);
    for (std::uint32_t off : offsets)
      if (auto m = record_at(stream, off); m && m->type == kMainMaster)
        s.masters.push_back({0, read_master_styles(m->payload)});
  }
  convert_slides(s, slides->payload, *d, stream, Mode::Slides, kSlide);
  if (notes) convert_slides(s, notes->payload, *d, stream, Mode::Notes, kNotes);
  return true;
}

// The pictures, each with the offset in the Pictures stream where its record starts.
std::map<std::uint32_t, std::size_t> read_pictures(const CompoundFile& file, AssetStore& assets) {
  std::map<std::uint32_t, std::size_t> at;
  std::string stream;
  try {
    stream = file.read_stream("Pictures", UINT64_MAX).value_or("");
  } catch (const std::runtime_error&) {
    // Pictures that cannot be read do not stop the text from being read.
    return at;
  }
  std::size_t off = 0;
  for (std::size_t n = 1; n <= kMaxPictureRecords; ++n) {
    auto r = record_at(stream, off);
    if (!r) break;
    const auto start = static_cast<std::uint32_t>(off);
    off = r->end;
    std::optional<Record> blip = r;
    // A store entry wraps the picture, which starts 36 bytes in plus as many as the byte at offset
    // 33 says. The size is checked so that this byte exists, and record_at checks the rest.
    if (r->type == kBlipStoreEntry) {
      blip.reset();
      if (r->payload.size() >= 34)
        blip = record_at(r->payload, 36 + static_cast<unsigned char>(r->payload[33]));
    }
    std::optional<BlipPicture> pic;
    if (blip) pic = decode_blip(blip->ver_inst, blip->type, blip->payload);
    if (!pic) {
      spdlog::debug("[parchy::formats::ppt] skipping unsupported Pictures record 0x{:X}", r->type);
      // The counter still moves on, so the number in a file name is the record's position and may
      // leave gaps.
      continue;
    }
    at[start] =
        assets.add(pic->media_type, fmt::format("pictures/{}.{}", n, pic->extension), std::move(pic->data));
  }
  return at;
}

// Blip store entries (numbered from 1) and where each keeps its picture in the Pictures stream.
std::map<std::uint32_t, std::uint32_t> blip_store_offsets(std::string_view document_payload) {
  std::map<std::uint32_t, std::uint32_t> out;
  auto group = first_child(document_payload, kDrawingGroup);
  if (!group) return out;
  auto dgg = first_child(group->payload, kDggContainer);
  if (!dgg) return out;
  auto store = first_child(dgg->payload, kBlipStore);
  if (!store) return out;
  std::uint32_t n = 0;
  for (const auto& e : children(store->payload)) {
    // All entries are counted, even those that give no offset, because shapes refer to a picture
    // by its position in the store.
    ++n;
    if (e.type == kBlipStoreEntry && e.payload.size() >= 36) out[n] = u32(e.payload, 28);
  }
  return out;
}

}  // namespace

Document read_ppt(const CompoundFile& file, std::string_view document, std::string_view current_user) {
  AssetStore assets;
  // Runs on its own before the slides, so pictures that no shape refers to are kept as assets too.
  const auto pictures_at = read_pictures(file, assets);
  State s;
  if (!read_by_directory(s, document, current_user, pictures_at)) {
    spdlog::warn(
        "[parchy::formats::ppt] ppt persist directory unusable; recovering text in raw stream order");
    // A fresh state drops whatever the first attempt left behind, including the picture links, so
    // this path gives text without pictures in place.
    s = State{};
    s.include_notes = true;
    raw_walk(s, document);
    flush_chunk(s, std::nullopt);
  }
  if (s.encrypted) throw DocumentError::encrypted();

  flush_chunk(s, std::nullopt);
  Document out;
  // Pointers into s.chunks, which must not grow from here on.
  std::vector<Chunk*> slides, notes;
  for (auto& c : s.chunks) (c.notes ? notes : slides).push_back(&c);
  std::vector<bool> used(notes.size(), false);
  for (Chunk* c : slides) {
    for (auto& b : c->blocks) out.blocks.push_back(std::move(b));
    // A slide without a key takes no notes. Without this test it would match notes that have no
    // key either.
    if (!c->key) continue;
    for (std::size_t i = 0; i < notes.size(); ++i)
      if (!used[i] && notes[i]->key == c->key) {
        // With slide key 256, all unused notes with key 256 follow that slide directly as quotes.
        out.blocks.push_back(Block::quote(std::move(notes[i]->blocks)));
        used[i] = true;
      }
  }
  // Notes that matched no slide are added at the end in their own order, so their text is not
  // lost.
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (!used[i]) out.blocks.push_back(Block::quote(std::move(notes[i]->blocks)));
  out.assets = assets.take();
  return out;
}

}  // namespace parchy
