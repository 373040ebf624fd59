#include "core/export/typst/font_subset.h"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/export/typst/engine.h"
#include "libs/platform/files.h"
#include "libs/strata/utf8.h"

namespace varo::typst {
namespace fs = std::filesystem;

namespace {

std::string font_subset_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct BlobFree {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct FaceFree {
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct InputFree {
  void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobFree>;
using Face = std::unique_ptr<hb_face_t, FaceFree>;
using Input = std::unique_ptr<hb_subset_input_t, InputFree>;

// A name of the face in English (UTF-8); empty when it has none.
std::string face_name(hb_face_t* face, hb_ot_name_id_t id) {
  const hb_language_t en = hb_language_from_string("en", -1);
  unsigned int size = hb_ot_name_get_utf8(face, id, en, nullptr, nullptr);
  if (size == 0) return {};
  std::string out(size + 1, '\0');
  unsigned int len = size + 1;
  hb_ot_name_get_utf8(face, id, en, &len, out.data());
  out.resize(len);
  return out;
}

// The family typst files the face under: the typographic family, else the
// family.
std::string face_family(hb_face_t* face) {
  std::string f = face_name(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  return f.empty() ? face_name(face, HB_OT_NAME_ID_FONT_FAMILY) : f;
}

bool has_table(hb_face_t* face, hb_tag_t tag) {
  Blob t(hb_face_reference_table(face, tag));
  return hb_blob_get_length(t.get()) > 0;
}

void put16(std::string& out, unsigned v) {
  out += char((v >> 8) & 0xFF);
  out += char(v & 0xFF);
}

std::string utf16be(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = strata::next_code_point(utf8, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      put16(out, 0xD800 + (c >> 10));
      put16(out, 0xDC00 + (c & 0x3FF));
    } else {
      put16(out, c);
    }
  }
  return out;
}

// A PostScript name: printable ASCII without spaces and the characters the
// format reserves, at most 63 bytes.
std::string postscript_name(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c > 32 && c < 127 && std::string_view("[](){}<>/%").find(c) == std::string_view::npos) out += c;
  if (out.size() > 63) out.resize(63);
  return out;
}

// A name table (format 0, Windows Unicode, US English) of the given names.
std::string name_table(const std::map<unsigned, std::string>& names) {
  std::string head, strings;
  put16(head, 0);
  put16(head, unsigned(names.size()));
  put16(head, unsigned(6 + 12 * names.size()));
  for (const auto& [id, text] : names) {
    const std::string t = utf16be(text);
    put16(head, 3);       // Windows
    put16(head, 1);       // Unicode BMP
    put16(head, 0x0409);  // US English
    put16(head, id);
    put16(head, unsigned(t.size()));
    put16(head, unsigned(strings.size()));
    strings += t;
  }
  return head + strings;
}

// The subset face's names: the family and the names made from it moved to
// `family`, the style names kept.
std::string renamed_names(hb_face_t* original, const std::string& family) {
  std::string style = face_name(original, HB_OT_NAME_ID_FONT_SUBFAMILY);
  std::string typo_style = face_name(original, HB_OT_NAME_ID_TYPOGRAPHIC_SUBFAMILY);
  std::string old_family = face_name(original, HB_OT_NAME_ID_FONT_FAMILY);
  std::string typo_family = face_name(original, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (style.empty()) style = "Regular";
  std::map<unsigned, std::string> names;
  // The legacy family of a face of a large family carries its weight
  // ("… Light"): the same words follow the new family.
  std::string legacy = family;
  if (!typo_family.empty() && old_family.size() > typo_family.size() && old_family.rfind(typo_family, 0) == 0)
    legacy += old_family.substr(typo_family.size());
  const std::string full_style = typo_style.empty() ? style : typo_style;
  names[HB_OT_NAME_ID_FONT_FAMILY] = legacy;
  names[HB_OT_NAME_ID_FONT_SUBFAMILY] = style;
  names[HB_OT_NAME_ID_UNIQUE_ID] = family + " " + full_style;
  names[HB_OT_NAME_ID_FULL_NAME] = family + " " + full_style;
  names[HB_OT_NAME_ID_POSTSCRIPT_NAME] = postscript_name(family + "-" + full_style);
  names[HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY] = family;
  names[HB_OT_NAME_ID_TYPOGRAPHIC_SUBFAMILY] = full_style;
  return name_table(names);
}

// A CID-keyed CFF font keeps the original CIDs of the glyphs a subset
// renumbers, and typst 0.10 writes a glyph's CID into the page but its glyph
// number into the text layer: text then extracts as nothing. The charset
// is rewritten in place to CID = glyph number (one range, which fits where
// any charset of three or more glyphs stood). False when the table is not
// laid out as expected; the face is then not used.
bool cff_cids_as_glyphs(std::string& cff) {
  auto u8 = [&](size_t at) -> unsigned { return static_cast<unsigned char>(cff[at]); };
  auto u16 = [&](size_t at) { return (u8(at) << 8) | u8(at + 1); };
  // An INDEX at `at`: its count, where its data starts, and where it ends.
  struct Index {
    unsigned count = 0;
    size_t data = 0, end = 0;
    std::vector<size_t> offsets;
  };
  auto index_at = [&](size_t at, Index& ix) {
    if (at + 2 > cff.size()) return false;
    ix.count = u16(at);
    if (ix.count == 0) {
      ix.end = at + 2;
      return true;
    }
    if (at + 3 > cff.size()) return false;
    const unsigned off_size = u8(at + 2);
    if (off_size < 1 || off_size > 4) return false;
    const size_t offs = at + 3;
    if (offs + size_t(ix.count + 1) * off_size > cff.size()) return false;
    for (unsigned i = 0; i <= ix.count; ++i) {
      size_t v = 0;
      for (unsigned b = 0; b < off_size; ++b) v = (v << 8) | u8(offs + i * off_size + b);
      ix.offsets.push_back(v);
    }
    ix.data = offs + size_t(ix.count + 1) * off_size - 1;  // offsets count from 1
    ix.end = ix.data + ix.offsets.back();
    return ix.end <= cff.size();
  };
  if (cff.size() < 4 || u8(0) != 1) return false;
  Index names, top;
  if (!index_at(u8(2), names) || !index_at(names.end, top) || top.count != 1) return false;
  // The top DICT: the operands before each operator.
  std::optional<size_t> charset, charstrings;
  bool cid_keyed = false;
  std::vector<long> operands;
  for (size_t i = top.data + top.offsets[0]; i < top.data + top.offsets[1];) {
    const unsigned b0 = u8(i);
    if (b0 <= 21) {
      unsigned op = b0;
      if (b0 == 12) {
        if (i + 1 >= cff.size()) return false;
        op = 1200 + u8(i + 1);
        ++i;
      }
      ++i;
      if (op == 15 && !operands.empty()) charset = size_t(operands.back());
      if (op == 17 && !operands.empty()) charstrings = size_t(operands.back());
      if (op == 1230) cid_keyed = true;
      operands.clear();
    } else if (b0 == 28) {
      if (i + 3 > cff.size()) return false;
      operands.push_back(static_cast<int16_t>(u16(i + 1)));
      i += 3;
    } else if (b0 == 29) {
      if (i + 5 > cff.size()) return false;
      operands.push_back(static_cast<int32_t>((u16(i + 1) << 16) | u16(i + 3)));
      i += 5;
    } else if (b0 == 30) {
      // A real: nibbles up to the one that ends it.
      ++i;
      while (i < cff.size() && (u8(i) & 0x0F) != 0x0F && (u8(i) >> 4) != 0x0F) ++i;
      ++i;
      operands.push_back(0);
    } else if (b0 >= 32 && b0 <= 246) {
      operands.push_back(long(b0) - 139);
      ++i;
    } else if (b0 >= 247 && b0 <= 250) {
      if (i + 2 > cff.size()) return false;
      operands.push_back(long(b0 - 247) * 256 + u8(i + 1) + 108);
      i += 2;
    } else if (b0 >= 251 && b0 <= 254) {
      if (i + 2 > cff.size()) return false;
      operands.push_back(-long(b0 - 251) * 256 - long(u8(i + 1)) - 108);
      i += 2;
    } else {
      return false;
    }
  }
  if (!cid_keyed) return true;  // a name-keyed font has no CIDs to mend
  if (!charset || !charstrings || *charset <= 2) return false;
  Index glyphs;
  if (!index_at(*charstrings, glyphs)) return false;
  const unsigned n = glyphs.count;
  if (n < 3 || *charset + 5 > cff.size()) return false;
  // The length of the charset as written, so that the new one is known to fit.
  const size_t at = *charset;
  size_t len = 0;
  const unsigned format = u8(at);
  if (format == 0) {
    len = 1 + 2 * size_t(n - 1);
  } else if (format == 1 || format == 2) {
    const size_t range = format == 1 ? 3 : 4;
    size_t covered = 0, p = at + 1;
    while (covered < n - 1) {
      if (p + range > cff.size()) return false;
      covered += 1 + (format == 1 ? u8(p + 2) : u16(p + 2));
      p += range;
    }
    len = p - at;
  } else {
    return false;
  }
  if (len < 5 || at + len > cff.size()) return false;
  cff[at] = 2;
  cff[at + 1] = 0;
  cff[at + 2] = 1;
  cff[at + 3] = char((n - 2) >> 8);
  cff[at + 4] = char((n - 2) & 0xFF);
  return true;
}

// The face cut down to `unicodes`, its names moved to `family`; none when
// the subsetter refuses it.
std::optional<std::string> subset_face(hb_face_t* face, const hb_set_t* unicodes, const std::string& family) {
  Input input(hb_subset_input_create_or_fail());
  if (!input) return std::nullopt;
  hb_set_union(hb_subset_input_unicode_set(input.get()), unicodes);
  Face cut(hb_subset_or_fail(face, input.get()));
  if (!cut) return std::nullopt;
  // The subset read back as a font file, whose table directory lists its
  // tables, and built again with the new names.
  Blob cut_bytes(hb_face_reference_blob(cut.get()));
  if (hb_blob_get_length(cut_bytes.get()) == 0) return std::nullopt;
  Face reread(hb_face_create(cut_bytes.get(), 0));
  Face built(hb_face_builder_create());
  hb_tag_t tags[64];
  unsigned int offset = 0, count = 64;
  do {
    count = 64;
    hb_face_get_table_tags(reread.get(), offset, &count, tags);
    for (unsigned i = 0; i < count; ++i) {
      if (tags[i] == HB_TAG('n', 'a', 'm', 'e')) continue;
      Blob t(hb_face_reference_table(reread.get(), tags[i]));
      if (tags[i] == HB_TAG('C', 'F', 'F', ' ')) {
        unsigned int len = 0;
        const char* data = hb_blob_get_data(t.get(), &len);
        std::string cff(data ? data : "", data ? len : 0);
        if (!cff_cids_as_glyphs(cff)) return std::nullopt;
        Blob mended(
            hb_blob_create(cff.data(), unsigned(cff.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
        hb_face_builder_add_table(built.get(), tags[i], mended.get());
        continue;
      }
      hb_face_builder_add_table(built.get(), tags[i], t.get());
    }
    offset += count;
  } while (count == 64);
  const std::string names = renamed_names(face, family);
  Blob name_blob(
      hb_blob_create(names.data(), unsigned(names.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
  hb_face_builder_add_table(built.get(), HB_TAG('n', 'a', 'm', 'e'), name_blob.get());
  Blob out(hb_face_reference_blob(built.get()));
  unsigned int len = 0;
  const char* data = hb_blob_get_data(out.get(), &len);
  if (!data || len == 0) return std::nullopt;
  return std::string(data, len);
}

// Every face (file, index) of the families asked for, among the fonts
// under `dirs`; only CFF-flavoured faces are taken (typst subsets the
// others itself).
std::map<std::string, std::vector<std::pair<fs::path, unsigned>>> cff_faces(
    const std::vector<fs::path>& dirs, const std::set<std::string>& families) {
  std::map<std::string, std::vector<std::pair<fs::path, unsigned>>> out;
  std::vector<fs::path> files;
  for (const auto& d : dirs) font_dir_scan(files, d);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const auto& file : files) {
    Blob blob(hb_blob_create_from_file_or_fail(file.c_str()));
    if (!blob) continue;
    const unsigned n = hb_face_count(blob.get());
    for (unsigned i = 0; i < n; ++i) {
      Face face(hb_face_create(blob.get(), i));
      const std::string family = font_subset_lower(face_family(face.get()));
      if (!families.count(family)) continue;
      if (!has_table(face.get(), HB_TAG('C', 'F', 'F', ' ')) &&
          !has_table(face.get(), HB_TAG('C', 'F', 'F', '2')))
        continue;
      out[family].emplace_back(file, i);
    }
  }
  return out;
}

}  // namespace

std::string subset_family_name(std::string_view family) { return "Varo Subset " + std::string(family); }

FontSubsets font_subsets_write(const std::string& source, const std::vector<fs::path>& font_dirs,
                               const fs::path& out_dir) {
  FontSubsets result;
  result.source = source;
  const auto stacks = font_stacks_collect(source);
  std::set<std::string> wanted;
  for (const auto& st : stacks)
    for (const auto& e : st.entries)
      if (e && !e->empty()) wanted.insert(font_subset_lower(*e));
  if (wanted.empty()) return result;
  const auto faces = cff_faces(font_dirs, wanted);
  if (faces.empty()) return result;

  // The characters of the source, and the ASCII ones typst may set on its
  // own (numbers, punctuation).
  std::unique_ptr<hb_set_t, void (*)(hb_set_t*)> unicodes(hb_set_create(), hb_set_destroy);
  hb_set_add_range(unicodes.get(), 0x20, 0x7E);
  for (size_t i = 0; i < source.size();) hb_set_add(unicodes.get(), strata::next_code_point(source, i));
  // The words typst sets itself in a Chinese document (figure, table,
  // equation, contents), the full-width punctuation, and what its markup
  // turns ASCII into (smart quotes, dashes, ellipses) or sets in lists.
  const std::string own = "图表公式目录章节页第参考文献，。、；：？！“”‘’（）《》【】–—…·•‣◦";
  for (size_t i = 0; i < own.size();) hb_set_add(unicodes.get(), strata::next_code_point(own, i));

  std::set<std::string> renamed;  // lower-cased families whose every face was written
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return result;
  for (const auto& [family, list] : faces) {
    std::string shown;
    bool all = true;
    size_t written = 0;
    for (const auto& [file, index] : list) {
      Blob blob(hb_blob_create_from_file_or_fail(file.c_str()));
      if (!blob) {
        all = false;
        continue;
      }
      Face face(hb_face_create(blob.get(), index));
      if (shown.empty()) shown = face_family(face.get());
      auto bytes = subset_face(face.get(), unicodes.get(), subset_family_name(shown));
      if (!bytes) {
        all = false;
        continue;
      }
      try {
        platform::write_replace_unsynced(
            out_dir / (postscript_name(subset_family_name(shown)) + "-" + std::to_string(written) + ".otf"),
            *bytes);
        ++written;
      } catch (const std::exception& e) {
        spdlog::debug("字体子集没写成：{}", e.what());
        all = false;
      }
    }
    // A family with a face left out keeps its full faces: a style of it
    // would otherwise be missing.
    if (all && written > 0) {
      renamed.insert(family);
      result.faces += written;
    }
  }
  if (renamed.empty()) return result;
  // The families renamed where the font arguments name them, from the end
  // so that the earlier offsets hold.
  std::vector<std::pair<size_t, size_t>> spans;
  std::vector<std::string> names;
  for (const auto& st : stacks)
    for (size_t k = 0; k < st.entries.size() && k < st.spans.size(); ++k)
      if (st.entries[k] && st.spans[k] && renamed.count(font_subset_lower(*st.entries[k])) &&
          st.entries[k]->find_first_of("\"\\") == std::string::npos) {
        spans.push_back(*st.spans[k]);
        names.push_back(*st.entries[k]);
      }
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a].first > spans[b].first; });
  size_t last = std::string::npos;
  for (size_t i : order) {
    const auto [at, len] = spans[i];
    if (at == last || at + len > result.source.size()) continue;
    last = at;
    result.source.replace(at, len, "\"" + subset_family_name(names[i]) + "\"");
  }
  return result;
}

}  // namespace varo::typst
