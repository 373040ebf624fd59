/*
 * Turns a projected or laid-out page into one flat byte record and back, and keeps a run of such
 * records until they are read again. The encoders write through Writer and the decoders read
 * through Reader in the same field order; the bytes carry no names or types, so the two sides must
 * change together. RecordSpill takes finished records as opaque bytes, holds them as they are up
 * to a limit, then packs them with zstd into a temporary file, or into a string where no file can
 * be had. All puts come before the first read, and reading can start over as often as needed.
 */
#include "libs/strata/layout/page_spill.h"

#include <cstring>
#include <type_traits>

#include <zstd.h>

#include "libs/platform/files.h"
#include "libs/strata/error.h"

namespace strata {

namespace {

// Values go out as their bytes in memory, in the machine's own byte order and type sizes, so a
// record is meant for the same program that wrote it.
struct Writer {
  std::string out;
  template <class T>
  void raw(const T& v) {
    // Keeps out types that own memory, such as a string: copying their bytes would store a pointer
    // and not the content.
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // Several fields added at once: a drawing's page holds a million graphics.
  template <class... T>
  void raws(const T&... v) {
    static_assert((std::is_trivially_copyable_v<T> && ...));
    // Packed with no padding between fields: a tag byte and two four-byte floats make 9 bytes,
    // appended in one call instead of three.
    char bytes[(sizeof(T) + ...)];
    size_t at = 0;
    ((std::memcpy(bytes + at, &v, sizeof v), at += sizeof v), ...);
    out.append(bytes, sizeof bytes);
  }
  // Lengths take eight bytes whatever the width of size_t.
  void count(size_t n) { raw(static_cast<uint64_t>(n)); }
  void str(const std::string& s) {
    count(s.size());
    out += s;
  }
  // A presence byte, then the value only if there is one. An empty string is thus told from a
  // missing one: 1 and a zero length against a lone 0.
  template <class T>
  void opt(const std::optional<T>& v) {
    raw(static_cast<uint8_t>(v.has_value()));
    if (!v) return;
    if constexpr (std::is_same_v<T, std::string>)
      str(*v);
    else
      raw(*v);
  }
};

struct Reader {
  // A view only: the bytes must outlive the reader. What is read is copied out, so the decoded
  // page does not depend on them.
  std::string_view in;
  size_t at = 0;
  template <class T>
  void raw(T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    // `at` never passes the end of `in`, so the subtraction cannot wrap, as adding a large size to
    // `at` might.
    if (in.size() - at < sizeof v) throw StrataError::other("page record cut short");
    std::memcpy(&v, in.data() + at, sizeof v);
    at += sizeof v;
  }
  template <class... T>
  void raws(T&... v) {
    // The group's whole size is checked once, so either all its fields are read or none is
    // touched.
    static_assert((std::is_trivially_copyable_v<T> && ...));
    if (in.size() - at < (sizeof(T) + ...)) throw StrataError::other("page record cut short");
    ((std::memcpy(&v, in.data() + at, sizeof v), at += sizeof v), ...);
  }
  // The length of something that follows in the record. Each element takes at least one byte, so a
  // length above the bytes left is damage: with 10 bytes left, 11 is refused before any caller
  // resizes a vector by it.
  size_t count() {
    uint64_t n = 0;
    raw(n);
    if (n > in.size() - at) throw StrataError::other("page record cut short");
    return static_cast<size_t>(n);
  }
  // A number that is only a value, with nothing of that length after it. count() would wrongly
  // refuse it near a record's end, say a line count of 500 with 90 bytes left.
  size_t count_value() {
    uint64_t n = 0;
    raw(n);
    return static_cast<size_t>(n);
  }
  void str(std::string& s) {
    // count() has already made sure that n bytes are left, so the copy needs no check of its own.
    size_t n = count();
    s.assign(in.data() + at, n);
    at += n;
  }
  template <class T>
  void opt(std::optional<T>& v) {
    // The flag is read as a byte and tested, not copied into a bool, for which a byte other than 0
    // or 1 would be no valid value.
    uint8_t has = 0;
    raw(has);
    if (!has) {
      v.reset();
      return;
    }
    v.emplace();
    if constexpr (std::is_same_v<T, std::string>)
      str(*v);
    else
      raw(*v);
  }
};

// An item's fields after its words and spans, a line's after its items,
// components and regions, and a block's kind's before its lines and rows,
// in the order the record holds them: one list for the writing and the
// reading, which cannot part.
template <class IO, class Item>
void item_fields(IO& io, Item& t) {
  // With a Writer the item is const and is read from; with a Reader it is filled. A field missing
  // from this list comes back with its default value.
  io.opt(t.font_name), io.opt(t.letters_font), io.opt(t.words_font), io.opt(t.fill_color),
      io.opt(t.stroke_color), io.opt(t.link_uri);
  io.opt(t.font_size), io.opt(t.rendered_size), io.opt(t.cjk_size), io.opt(t.ascent), io.opt(t.descent);
  io.opt(t.weight), io.opt(t.font_flags), io.opt(t.advance), io.opt(t.mcid), io.opt(t.ocr_score);
  io.raw(t.x), io.raw(t.y), io.raw(t.width), io.raw(t.height), io.raw(t.rotation);
  io.raw(t.symbolic), io.raw(t.map_error_majority), io.raw(t.struck), io.raw(t.superior);
  io.raw(t.spaced_end), io.raw(t.link_cut_end), io.raw(t.link_framed), io.raw(t.read_back);
}

// Works both ways as item_fields does; the order of the calls is the order of the bytes.
template <class IO, class Line>
void line_fields(IO& io, Line& l) {
  io.opt(l.font_name), io.opt(l.size_hint), io.opt(l.marked_content_id), io.opt(l.paragraph_gap);
  io.raw(l.x), io.raw(l.y), io.raw(l.width), io.raw(l.height), io.raw(l.indent), io.raw(l.size);
  io.raw(l.size_from_height), io.raw(l.bold), io.raw(l.italic), io.raw(l.monospace), io.raw(l.reserved);
  io.raw(l.in_region), io.raw(l.anchor), io.raw(l.source_cx), io.raw(l.source_cy),
      io.raw(l.opens_with_initial);
  io.raw(l.behind_text);
  io.raw(l.drawn_box);
}

// Holds the plain fields alone: lines, language, rows and header need loops or flags, and the
// laid-page functions handle them right after this call.
template <class IO, class Kind>
void kind_fields(IO& io, Kind& k) {
  io.raw(k.type);
  io.str(k.text);
  io.raw(k.level), io.raw(k.bold), io.raw(k.italic), io.raw(k.line_break_after);
  io.str(k.marker);
  io.raw(k.ordered);
}

// Spans are items themselves, so this calls itself for each; an item without spans writes a zero
// count and ends the descent.
void put_item(Writer& w, const TextItem& t) {
  w.str(t.text);
  w.count(t.words.size());
  for (const auto& b : t.words) {
    w.str(b.text);
    w.raw(b.x), w.raw(b.y), w.raw(b.width), w.raw(b.height);
  }
  w.count(t.spans.size());
  for (const auto& s : t.spans) put_item(w, s);
  item_fields(w, t);
}

// Mirrors put_item step by step. Each vector is sized from its count first and its elements are
// then filled in place.
void get_item(Reader& r, TextItem& t) {
  r.str(t.text);
  t.words.resize(r.count());
  for (auto& b : t.words) {
    r.str(b.text);
    r.raw(b.x), r.raw(b.y), r.raw(b.width), r.raw(b.height);
  }
  t.spans.resize(r.count());
  for (auto& s : t.spans) get_item(r, s);
  item_fields(r, t);
}

void put_items(Writer& w, const std::vector<TextItem>& items) {
  w.count(items.size());
  for (const auto& t : items) put_item(w, t);
}

void get_items(Reader& r, std::vector<TextItem>& items) {
  items.resize(r.count());
  for (auto& t : items) get_item(r, t);
}

// Each component is a list of items with a count of its own, so the nesting is restored without
// separators.
void put_line(Writer& w, const ProjectedLine& l) {
  w.str(l.text);
  put_items(w, l.items);
  w.count(l.components.size());
  for (const auto& c : l.components) put_items(w, c);
  w.count(l.region_path.size());
  for (uint16_t v : l.region_path) w.raw(v);
  line_fields(w, l);
}

void get_line(Reader& r, ProjectedLine& l) {
  r.str(l.text);
  get_items(r, l.items);
  l.components.resize(r.count());
  for (auto& c : l.components) get_items(r, c);
  l.region_path.resize(r.count());
  for (uint16_t& v : l.region_path) r.raw(v);
  line_fields(r, l);
}

}  // namespace

std::string encode_page(const ProjectedPage& p) {
  Writer w;
  w.str(p.text);
  w.count(p.lines.size());
  for (const auto& l : p.lines) put_line(w, l);
  w.count(p.graphics.size());
  // A stroke that starts where the one before it ended, as wide, is written
  // by its end alone: a drawn line of thousands of strokes then takes under
  // half the room. Compared bit for bit, so every value comes back as it was.
  const LineSegment* last = nullptr;
  // Unlike ==, this tells 0.0 from -0.0 and takes a NaN as equal to the same NaN, so the start
  // rebuilt from the stroke before has exactly the same bits.
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const auto& g : p.graphics) {
    if (auto* f = std::get_if<FilledShape>(&g)) {
      // The leading byte tells the reader what follows: 0 a filled shape, 1 a stroke in full, 2 a
      // stroke going on from the one before.
      w.raw(uint8_t{0});
      w.opt(f->fill_color), w.opt(f->stroke_color);
      w.raws(f->x, f->y, f->width, f->height);
      // A shape ends the chain here and in decode_page alike; the stroke after it is written in
      // full.
      last = nullptr;
    } else {
      const auto& s = std::get<LineSegment>(g);
      // Take (0,0)-(10,0), then (10,0)-(10,5) at the same width: the second is written as 2, 10,
      // 5, which is 9 bytes with four-byte floats instead of 21.
      if (last && same(s.x0, last->x1) && same(s.y0, last->y1) && same(s.stroke_width, last->stroke_width))
        w.raws(uint8_t{2}, s.x1, s.y1);
      else
        w.raws(uint8_t{1}, s.x0, s.y0, s.x1, s.y1, s.stroke_width);
      last = &s;
    }
  }
  // The flag is written by hand because the rules hold lists, which opt() cannot copy as raw
  // bytes.
  w.raw(static_cast<uint8_t>(p.rules.has_value()));
  if (p.rules) {
    for (const auto* side : {&p.rules->h, &p.rules->v}) {
      w.count(side->size());
      for (const auto& r : *side) w.raws(r.lo, r.hi, r.pos);
    }
    w.count(p.rules->grids.size());
    for (const auto& g : p.rules->grids)
      for (const auto* side : {&g.h_rules, &g.v_rules}) {
        w.count(side->size());
        // Indices are widened to 64 bits, as lengths are, and narrowed again on reading.
        for (size_t i : *side) w.raw(static_cast<uint64_t>(i));
      }
  }
  w.count(p.figures.size());
  for (const auto& f : p.figures) w.raw(f);
  w.count(p.boxes.size());
  for (const auto& f : p.boxes) w.raw(f);
  w.count(p.drawn_boxes.size());
  for (const auto& f : p.drawn_boxes) w.raw(f);
  w.count(p.structure.size());
  for (const auto& e : p.structure) {
    w.str(e.kind);
    w.opt(e.alt_text);
    w.count(e.mcids.size());
    for (int32_t m : e.mcids) w.raw(m);
    w.raw(e.depth), w.raw(e.has_bbox), w.raw(e.bbox);
  }
  w.count(p.images.size());
  for (const auto& i : p.images) {
    w.str(i.name);
    w.raw(i.x), w.raw(i.y), w.raw(i.width), w.raw(i.height), w.raw(i.index);
  }
  w.raw(p.page_number), w.raw(p.width), w.raw(p.height);
  w.opt(p.folio_under);
  // A member of a local is not moved on return by itself; without the move the whole record would
  // be copied.
  return std::move(w.out);
}

// Undoes encode_page field by field, and throws where the record ends too early.
ProjectedPage decode_page(std::string_view bytes) {
  Reader r{bytes};
  ProjectedPage p;
  r.str(p.text);
  p.lines.resize(r.count());
  for (auto& l : p.lines) get_line(r, l);
  p.graphics.resize(r.count());
  // Points into p.graphics, which has its full size before the loop, so no later growth can move
  // the stroke it points to.
  const LineSegment* last = nullptr;
  for (auto& g : p.graphics) {
    uint8_t kind = 0;
    r.raw(kind);
    if (kind == 0) {
      FilledShape f;
      r.opt(f.fill_color), r.opt(f.stroke_color);
      r.raws(f.x, f.y, f.width, f.height);
      g = std::move(f);
      last = nullptr;
    } else if (kind == 2) {
      // Kind 2 has no start of its own, so it cannot come first or right after a filled shape.
      if (!last) throw StrataError::other("page record: a stroke goes on from none");
      // The start and width come from the stroke before; the two zeros are overwritten by the end
      // read next.
      LineSegment s{last->x1, last->y1, 0, 0, last->stroke_width};
      r.raws(s.x1, s.y1);
      // Must point at the stroke stored in the page, since the local one is gone by the next turn.
      last = &g.emplace<LineSegment>(s);
    } else {
      LineSegment s;
      r.raws(s.x0, s.y0, s.x1, s.y1, s.stroke_width);
      last = &g.emplace<LineSegment>(s);
    }
  }
  uint8_t has_rules = 0;
  r.raw(has_rules);
  if (has_rules) {
    PageRules& rules = p.rules.emplace();
    for (auto* side : {&rules.h, &rules.v}) {
      side->resize(r.count());
      for (auto& s : *side) r.raws(s.lo, s.hi, s.pos);
    }
    rules.grids.resize(r.count());
    for (auto& g : rules.grids)
      for (auto* side : {&g.h_rules, &g.v_rules}) {
        side->resize(r.count());
        for (size_t& i : *side) {
          uint64_t v = 0;
          r.raw(v);
          i = static_cast<size_t>(v);
        }
      }
  }
  p.figures.resize(r.count());
  for (auto& f : p.figures) r.raw(f);
  p.boxes.resize(r.count());
  for (auto& f : p.boxes) r.raw(f);
  p.drawn_boxes.resize(r.count());
  for (auto& f : p.drawn_boxes) r.raw(f);
  p.structure.resize(r.count());
  for (auto& e : p.structure) {
    r.str(e.kind);
    r.opt(e.alt_text);
    e.mcids.resize(r.count());
    for (int32_t& m : e.mcids) r.raw(m);
    r.raw(e.depth), r.raw(e.has_bbox), r.raw(e.bbox);
  }
  p.images.resize(r.count());
  for (auto& i : p.images) {
    r.str(i.name);
    r.raw(i.x), r.raw(i.y), r.raw(i.width), r.raw(i.height), r.raw(i.index);
  }
  r.raw(p.page_number), r.raw(p.width), r.raw(p.height);
  r.opt(p.folio_under);
  return p;
}

namespace {

// Text and style are kept for every part, along with its escape flag, so the runs come back with
// the same divisions between parts.
void put_runs(Writer& w, const RunList& runs) {
  w.count(runs.size());
  for (const auto& r : runs) {
    w.opt(r.link);
    w.count(r.parts.size());
    for (const auto& p : r.parts) {
      w.str(p.text);
      w.raw(p.style.bold), w.raw(p.style.italic), w.raw(p.style.code), w.raw(p.style.strikethrough);
      w.raw(p.escape);
    }
  }
}

void get_runs(Reader& r, RunList& runs) {
  runs.resize(r.count());
  for (auto& run : runs) {
    r.opt(run.link);
    run.parts.resize(r.count());
    for (auto& p : run.parts) {
      r.str(p.text);
      r.raw(p.style.bold), r.raw(p.style.italic), r.raw(p.style.code), r.raw(p.style.strikethrough);
      r.raw(p.escape);
    }
  }
}

void put_strings(Writer& w, const std::vector<std::string>& v) {
  w.count(v.size());
  for (const auto& s : v) w.str(s);
}

void get_strings(Reader& r, std::vector<std::string>& v) {
  v.resize(r.count());
  for (auto& s : v) r.str(s);
}

}  // namespace

std::string encode_laid_page(const LaidPage& p) {
  Writer w;
  w.count(p.blocks.size());
  for (const auto& b : p.blocks) {
    put_runs(w, b.runs);
    const auto& k = b.kind;
    kind_fields(w, k);
    put_strings(w, k.lines);
    w.opt(k.language);
    w.count(k.rows.size());
    for (const auto& row : k.rows) put_strings(w, row);
    // A header is a list of strings, so its presence is flagged by hand; a header with no cells
    // stays distinct from none.
    w.raw(static_cast<uint8_t>(k.header.has_value()));
    if (k.header) put_strings(w, *k.header);
    w.opt(b.bbox);
    w.raw(b.origin);
  }
  w.count(p.stats.size());
  for (const auto& s : p.stats) {
    // These are plain numbers written in the form of lengths; they have to be read with
    // count_value().
    w.count(s.line_count), w.count(s.in_region_count), w.count(s.in_grid_count);
    w.raw(s.max_size), w.raw(s.first_size), w.raw(s.last_size), w.raw(s.first_x0), w.raw(s.last_x1), w.raw(s.approximate), w.raw(s.turned_at_edge);
  }
  w.raw(p.page_number), w.raw(p.skipped);
  return std::move(w.out);
}

LaidPage decode_laid_page(std::string_view bytes) {
  Reader r{bytes};
  LaidPage p;
  p.blocks.resize(r.count());
  for (auto& b : p.blocks) {
    get_runs(r, b.runs);
    auto& k = b.kind;
    // The same call as in encode_laid_page, at the same point: after the runs and before the
    // lines.
    kind_fields(r, k);
    get_strings(r, k.lines);
    r.opt(k.language);
    k.rows.resize(r.count());
    for (auto& row : k.rows) get_strings(r, row);
    uint8_t has_header = 0;
    r.raw(has_header);
    if (has_header) get_strings(r, k.header.emplace());
    r.opt(b.bbox);
    r.raw(b.origin);
  }
  p.stats.resize(r.count());
  for (auto& s : p.stats) {
    s.line_count = r.count_value();
    s.in_region_count = r.count_value();
    s.in_grid_count = r.count_value();
    r.raw(s.max_size), r.raw(s.first_size), r.raw(s.last_size), r.raw(s.first_x0), r.raw(s.last_x1), r.raw(s.approximate), r.raw(s.turned_at_edge);
  }
  r.raw(p.page_number), r.raw(p.skipped);
  return p;
}

RecordSpill::RecordSpill(size_t memory_limit) : memory_limit_(memory_limit) {}

// Called by put() when a record would pass the limit. It picks the file or the string and then
// puts the held records through put() again, ahead of the new one, so the order is kept.
void RecordSpill::set_aside() {
  // Set before anything is put again: otherwise put() would hold the records once more, not pack
  // them.
  set_aside_ = true;
  try {
    dir_ = std::make_unique<platform::TempDir>(std::filesystem::path(), "strata-pages-");
    auto path = dir_->path() / "pages";
    file_ = std::fopen(path.c_str(), "w+b");
    // Where an open file can lose its name, it goes at once: a parse that
    // is killed leaves nothing behind. Elsewhere the folder goes at the end.
    std::error_code ec;
    // On POSIX systems an unlinked file stays usable through its open handle, so the folder can be
    // dropped right away. If the removal fails, dir_ is kept for as long as this object lives.
    if (file_ && std::filesystem::remove(path, ec) && !ec) dir_.reset();
  } catch (const std::exception&) {
    // Failing to make the folder is no error: with no file, put() and next() work on memory_.
    file_ = nullptr;
  }
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  held_bytes_ = 0;
  // put() counts each record it takes, so counting starts again from 0: with three records held it
  // climbs back to 3, the number saved here.
  const size_t count = count_;
  count_ = 0;
  for (const auto& rec : held) put(rec);
  count_ = count;
}

RecordSpill::~RecordSpill() {
  // This runs before the members are destroyed, so the file is closed before dir_ goes; some
  // systems refuse to delete an open file.
  if (file_) std::fclose(file_);
}

// One compression and one decompression context a thread, kept: made anew
// for every record they cost an allocation of their tables each time
// (larger than malloc keeps in its heap, so mapped and unmapped again).
struct ZstdContexts {
  ZSTD_CCtx* pack = ZSTD_createCCtx();
  ZSTD_DCtx* unpack = ZSTD_createDCtx();
  ZstdContexts() = default;
  // A copy would free the same two contexts a second time.
  ZstdContexts(const ZstdContexts&) = delete;
  ZstdContexts& operator=(const ZstdContexts&) = delete;
  ~ZstdContexts() {
    ZSTD_freeCCtx(pack);
    ZSTD_freeDCtx(unpack);
  }
};

// One pair for each thread, since a zstd context cannot serve two threads at once. It is made at
// the thread's first use and freed when the thread ends.
static ZstdContexts& zstd_contexts() {
  thread_local ZstdContexts contexts;
  // Creation returns null when memory runs out; the check stands here so that pack() and unpack()
  // need none.
  if (!contexts.pack || !contexts.unpack) throw StrataError::other("page record: out of memory");
  return contexts;
}

// Records are compressed: a long document's pages then take little room in
// the temporary folder. A fast level (negative), as each record is packed
// and read back twice on the conversion's own path.
constexpr int kRecordLevel = -3;

// The result is eight bytes of unpacked length and then the zstd frame; unpack() needs the length
// to size its output.
static std::string pack(std::string_view rec) {
  // Sized for the worst case, as data that does not compress may grow a little; cut to the real
  // size at the end.
  std::string out(sizeof(uint64_t) + ZSTD_compressBound(rec.size()), '\0');
  uint64_t raw = rec.size();
  std::memcpy(out.data(), &raw, sizeof raw);
  size_t n = ZSTD_compressCCtx(zstd_contexts().pack, out.data() + sizeof raw, out.size() - sizeof raw,
                               rec.data(), rec.size(), kRecordLevel);
  if (ZSTD_isError(n)) throw StrataError::other(std::string("page record: ") + ZSTD_getErrorName(n));
  out.resize(sizeof raw + n);
  return out;
}

static std::string unpack(std::string_view packed) {
  uint64_t raw = 0;
  if (packed.size() < sizeof raw) throw StrataError::other("page record cut short");
  std::memcpy(&raw, packed.data(), sizeof raw);
  // A length above 2^40 bytes is taken as damage and refused before the allocation below.
  if (raw > (uint64_t{1} << 40)) throw StrataError::other("page record cut short");
  std::string out(static_cast<size_t>(raw), '\0');
  size_t n = ZSTD_decompressDCtx(zstd_contexts().unpack, out.data(), out.size(), packed.data() + sizeof raw,
                                 packed.size() - sizeof raw);
  // A frame that unpacks to fewer bytes than noted would leave zeros at the end, so it counts as
  // damage too.
  if (ZSTD_isError(n) || n != out.size()) throw StrataError::other("page record cut short");
  return out;
}

void RecordSpill::put(std::string_view record) {
  // Nothing sets reading_ back to false, so the first next() or restart() ends the writing for
  // good. The file has a single position, and a write amid reading would land in the wrong place.
  if (reading_) throw StrataError::other("page records are being read");
  if (!set_aside_) {
    // The limit itself still fits: with 262,000 bytes held and a limit of 262,144, a record of 144
    // bytes stays in memory and one of 145 moves them all.
    if (held_bytes_ + record.size() <= memory_limit_) {
      held_.emplace_back(record);
      held_bytes_ += record.size();
      ++count_;
      return;
    }
    set_aside();
  }
  std::string rec = pack(record);
  // The packed size goes before each record, in the file and in memory_ alike, and is how next()
  // finds where a record ends.
  uint64_t n = rec.size();
  ++count_;
  if (file_) {
    if (std::fwrite(&n, sizeof n, 1, file_) == 1 &&
        std::fwrite(rec.data(), 1, rec.size(), file_) == rec.size())
      return;
    throw StrataError::io("page records could not be set aside in the temporary folder");
  }
  memory_.append(reinterpret_cast<const char*>(&n), sizeof n);
  memory_ += rec;
}

void RecordSpill::restart() {
  reading_ = true;
  // An index into held_ while the records are unpacked, a byte offset into memory_ once they are
  // packed there; the file keeps its own position.
  read_at_ = 0;
  if (file_) {
    // C streams need a flush or a seek between writing and reading; the rewind also clears an
    // end-of-file mark left by an earlier reading.
    std::fflush(file_);
    std::rewind(file_);
  }
}

// The first call starts the reading by itself. Asking for more than size() records in one reading
// throws, wherever they are kept.
std::string RecordSpill::next() {
  if (!reading_) restart();
  if (!set_aside_) {
    if (read_at_ >= held_.size()) throw StrataError::other("no page record left");
    // Returns a copy, so that the record is still there after a restart().
    return held_[read_at_++];
  }
  uint64_t n = 0;
  std::string rec;
  if (file_) {
    if (std::fread(&n, sizeof n, 1, file_) != 1) throw StrataError::io("page records could not be read back");
    rec.resize(static_cast<size_t>(n));
    if (std::fread(rec.data(), 1, rec.size(), file_) != rec.size())
      throw StrataError::io("page records could not be read back");
    return unpack(rec);
  }
  if (memory_.size() - read_at_ < sizeof n) throw StrataError::other("no page record left");
  std::memcpy(&n, memory_.data() + read_at_, sizeof n);
  read_at_ += sizeof n;
  // Checked before the view is taken, since substr would quietly shorten it to the bytes that are
  // left.
  if (memory_.size() - read_at_ < n) throw StrataError::other("page record cut short");
  rec = unpack(std::string_view(memory_).substr(read_at_, static_cast<size_t>(n)));
  read_at_ += static_cast<size_t>(n);
  return rec;
}

}  // namespace strata
