// PowerPoint 97 record streams built in memory.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "libs/parchy/convert.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/shared/officeart.h"
#include "libs/parchy/testing/cfb_builder.h"

namespace parchy {
namespace {

// Copies the object bytes of the integer, so the output is little-endian, as the records need,
// just when the tests run on a little-endian host.
std::string ppt_le32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string ppt_le16(std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// Builds one record: an 8-byte header, then the payload. The first header word keeps the version
// in its low four bits, zero here, and the instance in the upper twelve, so an instance above
// 0xFFF would lose its top bits. The length excludes the header.
std::string atom(std::uint16_t type, const std::string& payload, std::uint16_t instance = 0) {
  return ppt_le16(std::uint16_t(instance << 4)) + ppt_le16(type) + ppt_le32(std::uint32_t(payload.size())) +
         payload;
}
// Same layout as atom(), but with version 0xF, which marks a container whose payload is itself a
// run of records. Nested calls therefore get their lengths right from the inside out.
std::string box(std::uint16_t type, const std::string& payload, std::uint16_t instance = 0) {
  return ppt_le16(std::uint16_t(instance << 4 | 0xF)) + ppt_le16(type) +
         ppt_le32(std::uint32_t(payload.size())) + payload;
}

// The payload is a 4-byte little-endian text type; replacing the first byte is enough because the
// types used are below 256.
std::string header(std::uint8_t text_type) {
  return atom(0x0F9F, std::string(4, '\0').replace(0, 1, 1, char(text_type)));
}
// Writes the UTF-16 code units as they are, two bytes each, so a lone surrogate reaches the reader
// unchanged.
std::string chars(std::u16string s) {
  return atom(0x0FA0, std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2));
}
// The header has to come first: it gives the type of the characters behind it. In the expected
// output types 0 and 6 become headings, while type 4 gives plain paragraphs.
std::string text(std::uint8_t type, std::u16string s) { return header(type) + chars(std::move(s)); }

// Paragraph exception with only the bullet flag; character exception with only bold/italic.
std::string pf_bullet(bool on) { return ppt_le32(1) + ppt_le16(on ? 1 : 0); }
std::string pf_none() { return ppt_le32(0); }
// The mask 3 says that both bold and italic are specified, so a false argument switches the style
// off explicitly. cf_none() has an empty mask and leaves both to be inherited.
std::string cf_style(bool bold, bool italic) {
  return ppt_le32(3) + ppt_le16(std::uint16_t((bold ? 1 : 0) | (italic ? 2 : 0)));
}
std::string cf_none() { return ppt_le32(0); }

// The payload is 20 bytes, with the persist id at offset 0 and the slide id at offset 12. The
// persist id leads to a record through the directory; the slide id is what notes and master
// references name.
std::string slide_persist(std::uint32_t persist_id, std::uint32_t slide_id) {
  return atom(0x03F3, ppt_le32(persist_id) + ppt_le32(0) + ppt_le32(0) + ppt_le32(slide_id) + ppt_le32(0));
}

// A master whose body style (text type 1) has bullets on at level 0 and whose title (type 0) is bold.
std::string main_master() {
  // Each style atom starts with its level count, here 1, followed by one paragraph and one
  // character exception for that level. The instance of the atom is the text type it styles.
  const std::string title_levels = ppt_le16(1) + pf_none() + cf_style(true, false);
  const std::string body_levels = ppt_le16(1) + pf_bullet(true) + cf_none();
  return box(0x03F8, atom(0x0FA3, title_levels, 0) + atom(0x0FA3, body_levels, 1));
}

// Collects records and remembers where each one starts. Add all of them first, then call finish()
// once, and only then read `stream`, since finish() appends to it.
struct Deck {
  std::string stream;
  std::map<std::uint32_t, std::uint32_t> persist;  // id -> offset
  // The offset is taken before the append, so it points at the record's header. Adding an id again
  // redirects it to the newer record and leaves the older bytes in the stream.
  std::uint32_t add(std::uint32_t id, const std::string& record) {
    persist[id] = std::uint32_t(stream.size());
    stream += record;
    return id;
  }
  // Appends the persist directory and the user edit atom; returns the Current User stream.
  std::string finish(std::uint32_t document_id) {
    std::string dir;
    // Each entry word holds a run length of one in its upper 12 bits and the id in the lower 20,
    // so id 6 becomes 0x00100006. One offset follows each word. Ids must stay below 1 << 20.
    for (const auto& [id, off] : persist) dir += ppt_le32(1u << 20 | id) + ppt_le32(off);
    const std::uint32_t dir_off = std::uint32_t(stream.size());
    stream += atom(0x1772, dir);
    const std::uint32_t edit_off = std::uint32_t(stream.size());
    // The third field is the offset of the previous edit; zero ends the chain. The directory
    // offset and the document's persist id follow it.
    stream += atom(0x0FF5, ppt_le32(0) + ppt_le32(0) + ppt_le32(0) + ppt_le32(dir_off) +
                               ppt_le32(document_id) + ppt_le32(0));
    // The edit offset is the last field, at byte 16, so a usable stream has at least 20 bytes.
    return ppt_le32(20) + ppt_le32(20) + ppt_le32(0) + ppt_le32(0) + ppt_le32(edit_off);
  }
};

std::string cfb(const std::string& stream, const std::string& user, const std::string& pictures = "") {
  std::vector<testing::CfbNode> nodes = {{"/PowerPoint Document", stream, false},
                                         {"/Current User", user, false}};
  // An empty string leaves the stream out altogether, so tests that pass no pictures also cover a
  // file without one.
  if (!pictures.empty()) nodes.push_back({"/Pictures", pictures, false});
  return testing::make_cfb_tree(nodes);
}

std::string md(const std::string& file) {
  return render_document(parse_document(file, DocumentFormat::Ppt)).markdown;
}

// Two slides on one master, notes for the second slide and for a slide that does not exist.
Deck two_slides(std::string extra_slide_text = "") {
  Deck d;
  d.add(1, main_master());
  // Twelve bytes precede the master reference. The 7 here matches the slide id given to the master
  // in the master list below, which is how this slide inherits its bullets.
  d.add(2, box(0x03EE, atom(0x03EF, std::string(12, '\0') + ppt_le32(7) + std::string(8, '\0'))));
  // No master has the id 99, so this slide has no master style to inherit; its title must still
  // become a heading.
  d.add(3, box(0x03EE, atom(0x03EF, std::string(12, '\0') + ppt_le32(99) + std::string(8, '\0'))));
  // Slide id 257 is the second slide, so these notes belong directly after it. The next record
  // names 999, which no slide has.
  d.add(4, box(0x03F0, atom(0x03F1, ppt_le32(257) + ppt_le32(0)) + text(2, u"second notes")));
  d.add(5, box(0x03F0, atom(0x03F1, ppt_le32(999) + ppt_le32(0)) + text(2, u"orphan notes")));
  // The slide text stands in the document's slide list, after the persist atom of the slide it
  // belongs to, and not in the slide containers. A carriage return separates paragraphs, and the
  // one closing the body must not produce an empty item.
  const std::string slides = slide_persist(2, 256) + text(0, u"Agenda\rToday") + text(1, u"One\rTwo\r") +
                             extra_slide_text + slide_persist(3, 257) + text(0, u"Second");
  const std::string masters = slide_persist(1, 7);
  const std::string notes = slide_persist(4, 0) + slide_persist(5, 0);
  // The instance tells the three lists apart: 0 for slides, 1 for masters, 2 for notes.
  d.add(6, box(0x03E8, box(0x0FF0, slides, 0) + box(0x0FF0, masters, 1) + box(0x0FF0, notes, 2)));
  return d;
}

TEST(PptReader, SlidesThroughThePersistDirectory) {
  Deck d = two_slides();
  const std::string user = d.finish(6);
  // The dashes come from the master's body style alone, as the slides carry no style atoms. The
  // master's bold title style leaves no bold marks in the headings.
  EXPECT_EQ(md(cfb(d.stream, user)),
            "## Agenda\n\n## Today\n\n- One\n- Two\n\n## Second\n\n> second notes\n\n> orphan notes\n");
}

// Edits are followed newest first: a persist id keeps the offset of the
// newest edit that lists it; chains that loop end.
TEST(PptReader, EditChains) {
  std::string stream;
  auto put = [&](const std::string& record) {
    const auto off = std::uint32_t(stream.size());
    stream += record;
    return off;
  };
  // Both versions of the slide stay in the stream, and the document names only persist id 2, so
  // the directory entry alone decides which text appears.
  const std::uint32_t old_slide = put(box(0x03EE, text(4, u"old text")));
  const std::uint32_t new_slide = put(box(0x03EE, text(4, u"new text")));
  const std::uint32_t doc = put(box(0x03E8, box(0x0FF0, slide_persist(2, 256), 0)));
  auto dir = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
    std::string d;
    for (const auto& [id, off] : entries) d += ppt_le32(1u << 20 | id) + ppt_le32(off);
    return put(atom(0x1772, d));
  };
  auto edit = [&](std::uint32_t prev, std::uint32_t dir_off) {
    return put(atom(
        0x0FF5, ppt_le32(0) + ppt_le32(0) + ppt_le32(prev) + ppt_le32(dir_off) + ppt_le32(6) + ppt_le32(0)));
  };
  auto user = [](std::uint32_t off) {
    return ppt_le32(20) + ppt_le32(20) + ppt_le32(0) + ppt_le32(0) + ppt_le32(off);
  };

  const std::uint32_t older = edit(0, dir({{2, old_slide}, {6, doc}}));
  // This directory lists just the changed slide. The document, id 6, has to be found through the
  // older edit, so the reader must merge the whole chain.
  const std::uint32_t newer = edit(older, dir({{2, new_slide}}));
  EXPECT_EQ(md(cfb(stream, user(newer))), "new text\n");
  EXPECT_EQ(md(cfb(stream, user(older))), "old text\n");

  // Two edits naming each other: cut after a hundred edits, the directory is used.
  const std::uint32_t a = edit(0, dir({{2, old_slide}, {6, doc}}));
  const std::uint32_t b = edit(a, dir({{2, old_slide}}));
  // The first edit was written before the offset of the second was known, so its previous-edit
  // field is patched afterwards: 8 bytes of record header, then 8 bytes for the two fields before
  // it.
  std::memcpy(&stream[a + 8 + 8], &b, 4);
  EXPECT_EQ(md(cfb(stream, user(b))), "old text\n");
}

TEST(PptReader, RawRecoveryWhenTheDirectoryIsUnusable) {
  // Notes come after all slide text; a notes atom naming a negative slide id is left out.
  const std::string stream = box(0x03EE, text(0, u"Title") + text(1, u"Body")) +
                             box(0x03F0, atom(0x03F1, ppt_le32(256)) + text(2, u"kept notes")) +
                             box(0x03F0, atom(0x03F1, ppt_le32(0x80000000u)) + text(2, u"master notes")) +
                             box(0x03EE, text(0, u"Two"));
  struct Case {
    const char* what;
    std::string user;
  };
  Deck bad_chain;
  bad_chain.stream = stream;
  // One stream is a byte too short to hold the edit offset. The other has offset 0, where the
  // first slide container stands instead of a user edit atom. Both must lead to a scan of the raw
  // records.
  const std::vector<Case> cases = {
      {"Current User of 19 bytes", std::string(19, '\0')},
      {"edit offset at no user edit atom",
       ppt_le32(20) + ppt_le32(20) + ppt_le32(0) + ppt_le32(0) + ppt_le32(0) + std::string(4, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // "Body" has no dash because there is no master here to switch bullets on.
    EXPECT_EQ(md(cfb(stream, c.user)), "## Title\n\nBody\n\n## Two\n\n> kept notes\n");
  }
}

TEST(PptReader, StyleRuns) {
  struct Case {
    const char* what;
    std::string records;
    std::string want;
  };
  // Runs count one character more than the text holds: the closing paragraph mark.
  const std::string hello_runs =
      ppt_le32(6) + ppt_le16(0) + pf_none() + ppt_le32(3) + cf_style(true, false) + ppt_le32(3) + cf_none();
  // The mask announces tab stops and the count says 50, but only 10 bytes are left. The bold run
  // behind them can't be located, so the text must come out plain.
  const std::string broken_tabs =
      ppt_le32(5) + ppt_le16(0) + ppt_le32(1u << 20) + ppt_le16(50) + ppt_le32(3) + cf_style(true, false);
  // In the first case the paragraph run covers 6 characters, "Hello" plus its mark; the character
  // runs split them into 3 bold ones and 3 plain, giving "Hel" and "lo". The bullet case counts 4
  // for "a", the separator, "b" and the mark; its run sets level 1, yet the list starts unindented
  // because no outer item precedes it. A line break turns into a space in a heading, which must
  // stay on one line.
  const std::vector<Case> cases = {
      {"a bold run over part of a word", text(4, u"Hello") + atom(0x0FA1, hello_runs), "**Hel**lo\n"},
      {"a tab-stop list past the payload keeps no character styling",
       text(4, u"Hello") + atom(0x0FA1, broken_tabs), "Hello\n"},
      {"a vertical tab is a line break", text(4, u"one\vtwo"), "one\\\ntwo\n"},
      {"text bytes are Latin-1", header(4) + atom(0x0FA8, "caf\xE9"), "café\n"},
      {"a bullet run makes list items",
       text(4, u"a\rb") + atom(0x0FA1, ppt_le32(4) + ppt_le16(1) + pf_bullet(true) + ppt_le32(4) + cf_none()),
       "- a\n- b\n"},
      {"a title with a line break", text(6, u"Big\vTitle"), "## Big Title\n"},
      {"an unpaired surrogate", text(4, std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\uFFFDy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Four bytes are too few for an edit offset, so these cases run through the raw record scan
    // and need no directory or document container.
    EXPECT_EQ(md(cfb(box(0x03EE, c.records), std::string(4, '\0'))), c.want);
  }
}

TEST(PptReader, HostileStreams) {
  // An encryption record anywhere fails the whole document.
  try {
    parse_document(cfb(box(0x03EE, text(0, u"T") + box(0x2F14, "")), ""), DocumentFormat::Ppt);
    // Without this a parse that returns normally would skip the handler and let the test pass.
    ADD_FAILURE() << "read";
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.kind(), DocumentError::Kind::Encrypted);
  }
  // Containers nested 70 deep meet the nesting limit.
  std::string deep = text(4, u"x");
  // Each round wraps the previous result, so the text ends up innermost and the reader has to
  // descend through every layer to reach it.
  for (int i = 0; i < 70; ++i) deep = box(0x1000, deep);
  try {
    parse_document(cfb(deep, ""), DocumentFormat::Ppt);
    ADD_FAILURE() << "read";
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.kind(), DocumentError::Kind::ResourceLimit);
    EXPECT_EQ(e.limit(), "max_record_depth");
  }
  // Notes inside notes inside notes share that limit.
  std::string notes = text(2, u"n");
  for (int i = 0; i < 70; ++i) notes = box(0x03F0, notes);
  try {
    parse_document(cfb(notes, ""), DocumentFormat::Ppt);
    ADD_FAILURE() << "read";
  } catch (const DocumentError& e) {
    EXPECT_EQ(e.limit(), "max_record_depth");
  }
  // A declared length past the stream ends the walk without reading past it.
  const std::string cut = box(0x03EE, text(4, u"kept")) + ppt_le16(0xF) + ppt_le16(0x03EE) + ppt_le32(1000);
  // The last header declares 1000 bytes with none behind it. The slide before it must survive, and
  // no error is expected.
  EXPECT_EQ(md(cfb(cut, "")), "kept\n");
}

std::string blip_png(std::uint16_t instance, const std::string& data) {
  // The picture follows one or two 16-byte identifiers and a single tag byte: 17 bytes, or 33 for
  // instance 0x6E1.
  return atom(0xF01E, std::string(instance == 0x6E1 ? 33 : 17, '\x11') + data, instance);
}

TEST(PptReader, PicturesStream) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "one";
  // Byte 33 holds the length of the name, 3 for "abc", which stands after the 36 fixed bytes. The
  // reader must skip both to find the picture record nested in the entry.
  const std::string entry_payload =
      std::string(33, '\0') + '\x03' + "xx" + "abc" + blip_png(0x6E0, png + "2");
  const std::string entry = atom(0xF007, entry_payload);
  const std::string pictures =
      blip_png(0x6E0, png) + entry + atom(0xF01C, "pict") + blip_png(0x6E1, png + "4");
  const Document doc = parse_document(cfb(box(0x03EE, text(4, u"p")), "", pictures), DocumentFormat::Ppt);
  // There are four records but three assets: the PICT record yields nothing yet still uses up
  // number 3, so the last picture is named 4. Names follow the position in the stream, not in the
  // asset list.
  ASSERT_EQ(doc.assets.size(), 3u);
  EXPECT_EQ(doc.assets[0].name, "pictures/1.png");
  EXPECT_EQ(doc.assets[0].data, png);
  EXPECT_EQ(doc.assets[1].name, "pictures/2.png");
  EXPECT_EQ(doc.assets[1].data, png + "2");
  EXPECT_EQ(doc.assets[2].name, "pictures/4.png");
  EXPECT_EQ(doc.assets[2].data, png + "4");
}

std::string deflate_raw(const std::string& in) {
  z_stream zs{};
  // Negative window bits select a bare deflate stream, without the zlib header and checksum.
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case, so a single deflate() call with Z_FINISH can write
  // everything; the string is cut to the real length afterwards.
  std::string out(compressBound(uLong(in.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string metafile_header(std::uint32_t size, bool compressed) {
  // The header is 34 bytes: the unpacked size first, the compression byte at offset 32, where 0
  // means deflated and 0xFE stored, and one more byte.
  return ppt_le32(size) + std::string(28, '\0') + char(compressed ? 0 : 0xFE) + '\0';
}

TEST(OfficeArt, DecodeBlip) {
  struct Case {
    const char* what;
    std::uint16_t instance, type;
    std::string payload;
    // An empty optional means that no picture is returned at all, which differs from a picture of
    // size 0.
    std::optional<std::size_t> size;  // of the picture; none for nothing
    const char* media = "";
  };
  const std::string two_hundred(200, 'w');
  // The sizes follow from the prefixes: 100 - 17 = 83 and 100 - 33 = 67. A metafile needs 16 + 34
  // = 50 bytes before its data, so 49 is one short. The stored EMF declares 10 bytes but has none
  // and still counts as a picture, while the WMF inflates to 200 bytes and is cut to the declared
  // 100.
  const std::vector<Case> cases = {
      {"PNG, one identifier", 0x6E0, 0xF01E, std::string(100, 'p'), 83, "image/png"},
      {"PNG, two identifiers", 0x6E1, 0xF01E, std::string(100, 'p'), 67, "image/png"},
      {"JPEG shorter than its block", 0x46A, 0xF01D, std::string(16, 'j'), std::nullopt},
      {"JPEG with an empty picture", 0x46A, 0xF01D, std::string(17, 'j'), 0, "image/jpeg"},
      {"EMF one byte short of its header", 0x3D4, 0xF01A, std::string(49, 'e'), std::nullopt},
      {"EMF stored, empty", 0x3D4, 0xF01A, std::string(16, 'e') + metafile_header(10, false), 0, "image/emf"},
      {"WMF inflated, cut at its declared size", 0x216, 0xF01B,
       std::string(16, 'i') + metafile_header(100, true) + deflate_raw(two_hundred), 100, "image/wmf"},
      {"WMF with a damaged stream", 0x216, 0xF01B,
       std::string(16, 'i') + metafile_header(100, true) + "\xFF\xFF\xFF", std::nullopt},
      {"PICT", 0, 0xF01C, std::string(100, 'x'), std::nullopt},
      {"DIB", 0, 0xF01F, std::string(100, 'x'), std::nullopt},
      {"TIFF", 0, 0xF029, std::string(100, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The shift rebuilds the first header word as atom() writes it, with the instance above the
    // version bits.
    auto pic = decode_blip(std::uint16_t(c.instance << 4), c.type, c.payload);
    ASSERT_EQ(pic.has_value(), c.size.has_value());
    if (!pic) continue;
    EXPECT_EQ(pic->data.size(), *c.size);
    EXPECT_EQ(pic->media_type, c.media);
  }
}

// Tables are group shapes marked as tables whose child shapes are the cells, placed by their anchors.
TEST(PptReader, Tables) {
  // The anchor lists left, top, right and bottom. An empty string leaves out the text box
  // entirely, so such a cell is known by its anchor alone.
  auto cell = [](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, const std::u16string& s) {
    std::string kids = atom(0xF00F, ppt_le32(l) + ppt_le32(t) + ppt_le32(r) + ppt_le32(b));
    if (!s.empty()) kids += box(0xF00D, text(4, s));
    return box(0xF004, kids);
  };
  // The first shape in a group describes the group itself. Property 0x039F with value 1 marks a
  // table; the atom's instance, 1, is the number of properties.
  const std::string own_table = box(0xF004, atom(0xF122, ppt_le16(0x039F) + ppt_le32(1), 1));
  const std::string own_plain = box(0xF004, atom(0xF00B, ppt_le16(0x007F) + ppt_le32(0x01000100), 1));
  struct Case {
    const char* name;
    std::string group;
    std::string expected;
  };
  // In the first case the edges 0, 50, 100 and 0, 10, 20, 30 give two columns and three rows.
  // "Head" spans both columns and fills the first, leaving the second blank; the shape from 10 to
  // 10 has no height and drops out with its text. In the second, x and y share the strip from 50
  // to 60, so no grid fits. The third would fit a grid but lacks the table property.
  const std::vector<Case> cases = {
      // Cells out of order, a heading cell over two columns, an empty cell and a border line.
      {"grid from the anchors",
       own_table + cell(0, 10, 50, 20, u"a") + cell(0, 0, 100, 10, u"Head") + cell(50, 10, 100, 20, u"b") +
           cell(0, 20, 50, 30, u"c") + cell(50, 20, 100, 30, u"") + cell(0, 10, 100, 10, u"line"),
       "|  |  |\n|---|---|\n| Head |  |\n| a | b |\n| c |  |\n"},
      {"cells that overlap stay paragraphs",
       own_table + cell(0, 0, 60, 10, u"x") + cell(50, 0, 100, 10, u"y"), "x\n\ny\n"},
      {"a group that is no table", own_plain + cell(0, 0, 50, 10, u"p") + cell(50, 0, 100, 10, u"q"),
       "p\n\nq\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck d;
    d.add(2, box(0x03EE, box(0xF002, box(0xF003, c.group))));
    d.add(6, box(0x03E8, box(0x0FF0, slide_persist(2, 256), 0)));
    // finish() must run before `d.stream` is passed on, or the file would lack its directory and
    // edit atom.
    const std::string user = d.finish(6);
    EXPECT_EQ(md(cfb(d.stream, user)), c.expected);
  }
}

// A presentation written by LibreOffice from the flat OpenDocument source beside the ODF fixtures.
TEST(PptReader, LibreOfficeFile) {
  std::ifstream in(std::string(PARCHY_TESTDATA) + "/ppt/slides.ppt", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  // Takes the public entry point with a file name instead of a stated format, unlike md().
  const auto out = parchy_convert_bytes(bytes, "slides.ppt");
  EXPECT_EQ(out.markdown,
            "## 项目概览\n\n- 第一点：加粗的要点\n  - 第二层 斜体\n- 第二点 示例链接\n\n> "
            "演讲者备注：先介绍背景。\n\n"
            "## 季度数据\n\n| 地区 | 一季度 | 二季度 |\n|---|---|---|\n| 华东 | 120 | 135 |\n| 华北 | 98 | "
            "110 |\n\n"
            "## 架构图\n\n![](images/image_0.png)\n\n图中的说明文字\n\n> 图片来自设计组。\n")
      << "the picture shape links its picture where it stands";
  // Stops here if the count is wrong, as the next line indexes the first image.
  ASSERT_EQ(out.images.size(), 1u);
  // Skips the first byte of the PNG signature, which is not a letter.
  EXPECT_EQ(out.images[0].bytes.substr(1, 3), "PNG");
}

}  // namespace
}  // namespace parchy
