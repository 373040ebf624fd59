// The package layer's bounds and its tolerant XML reader, including hostile inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "libs/parchy/convert.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/cfb.h"
#include "libs/parchy/package/xml.h"
#include "libs/parchy/parse.h"
#include "libs/parchy/shared/uri.h"
#include "libs/parchy/testing/cfb_builder.h"
#include "libs/parchy/testing/zip_builder.h"

namespace parchy {
namespace {

using testing::make_zip;

// Returns the DocumentError that f throws, so a test can inspect its kind, limit and message. When
// f throws nothing, ADD_FAILURE marks the test as failed without stopping it, and the io error
// merely supplies a return value.
DocumentError error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DocumentError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return DocumentError::io("none");
}

// Rewrites the uncompressed size of every entry (local header and central directory) of a ZIP.
std::string patch_sizes(std::string zip, std::uint32_t size) {
  auto put = [&](std::size_t off) { std::memcpy(&zip[off], &size, 4); };
  for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
    // In a local header the signature, five 16-bit fields, the CRC and the compressed size come
    // first (4 + 10 + 4 + 4 = 22); a central directory record has one more 16-bit field, hence 24.
    // The scan matches signatures wherever they occur, so entry data must not contain them.
    if (zip.compare(i, 4, "PK\x03\x04", 4) == 0) put(i + 22);
    if (zip.compare(i, 4, "PK\x01\x02", 4) == 0) put(i + 24);
  }
  return zip;
}

// Storages nest: each lists its own entries, streams are read by path, and
// a path through a stream or to a missing entry finds nothing.
TEST(CompoundFile, NestedStorages) {
  // The 5000 bytes of inner exceed the reader's default mini cutoff of 4096 and the other streams
  // lie far below it, so both sides of that cutoff are read. The reader keeps a view of b, so b
  // has to outlive cf.
  const std::string b = testing::make_cfb_tree({{"/top", "root stream", false},
                                                {"/A", "", true},
                                                {"/A/inner", std::string(5000, 'i'), false},
                                                {"/A/B", "", true},
                                                {"/A/B/deep", "deep bytes", false},
                                                {"/C", "", true}});
  auto cf = CompoundFile::open(b);
  auto names = [](const std::vector<CompoundFile::Entry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.name + (e.is_stream ? "" : "/"));
    return out;
  };
  EXPECT_EQ(names(*cf.list_storage("/")), (std::vector<std::string>{"top", "A/", "C/"}));
  EXPECT_EQ(names(*cf.list_storage("/A")), (std::vector<std::string>{"inner", "B/"}));
  EXPECT_EQ(names(*cf.list_storage("/A/B")), (std::vector<std::string>{"deep"}));
  EXPECT_TRUE(cf.list_storage("/C")->empty());
  EXPECT_FALSE(cf.list_storage("/X"));
  EXPECT_FALSE(cf.list_storage("/top"));  // a stream is no storage
  EXPECT_EQ(cf.read_stream_at("/A/B/deep", 100), "deep bytes");
  // A limit above the size returns the whole stream, while a limit of 10 cuts it there without an
  // error.
  EXPECT_EQ(cf.read_stream_at("/A/inner", 1 << 20), std::string(5000, 'i'));
  EXPECT_EQ(cf.read_stream_at("/A/inner", 10), std::string(10, 'i'));
  EXPECT_EQ(cf.read_stream_at("/top", 100), "root stream");
  EXPECT_FALSE(cf.read_stream_at("/A", 100));         // a storage is no stream
  EXPECT_FALSE(cf.read_stream_at("/top/deep", 100));  // nothing lies inside a stream
  EXPECT_FALSE(cf.read_stream_at("/A/missing", 100));
  EXPECT_EQ(cf.find("/A/B")->is_stream, false);
  EXPECT_EQ(cf.find("/A/B/deep")->size, 10u);
  // The root-level view is unchanged.
  EXPECT_TRUE(cf.has_stream("top"));
  EXPECT_FALSE(cf.has_stream("inner"));
}

// A storage whose child link points back at a storage it lies in: listing
// stays finite and never shows a storage inside itself.
TEST(CompoundFile, StorageCycle) {
  std::string b = testing::make_cfb_tree({{"/A", "", true}, {"/A/B", "", true}, {"/A/B/s", "x", false}});
  auto put32 = [](std::string& s, std::size_t off, std::uint32_t v) { std::memcpy(&s[off], &v, 4); };
  // B's first child is A (entry 1) and A's right sibling is B's stream: the tree loops.
  put32(b, testing::cfb_tree_entry_offset(b, 3) + 0x4C, 1);
  put32(b, testing::cfb_tree_entry_offset(b, 1) + 0x48, 3);
  auto cf = CompoundFile::open(b);
  std::vector<std::string> in_b;
  const auto listed = cf.list_storage("/A/B");
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) in_b.push_back(e.name);
  EXPECT_TRUE(std::find(in_b.begin(), in_b.end(), "A") == in_b.end());
  EXPECT_TRUE(std::find(in_b.begin(), in_b.end(), "B") == in_b.end());
  // A is barred from B's listing because B lies in it, so the path already fails at its third
  // step.
  EXPECT_FALSE(cf.list_storage("/A/B/A"));
  EXPECT_FALSE(cf.find("/A/B/A/B"));
  // Every listing of a long path ends: the path is resolved step by step.
  std::string long_path;
  for (int i = 0; i < 1000; ++i) long_path += "/A/B";
  EXPECT_FALSE(cf.list_storage(long_path));
}

// Hostile compound files: links that loop must end in an error or a bounded
// result, never in a walk that grows until memory runs out.
TEST(CompoundFile, LoopingLinks) {
  auto get32 = [](const std::string& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
  };
  auto put32 = [](std::string& b, std::size_t off, std::uint32_t v) { std::memcpy(&b[off], &v, 4); };
  auto dir_entry = [&](const std::string& b, std::uint32_t idx) {
    // The header takes 512 bytes and sector n starts at 512 * (n + 1). Header offset 0x30 holds
    // the first directory sector. Entries are 128 bytes, four to a sector; the directory's chain
    // is not followed, which is enough for the indices 1 to 3 used here.
    return 512 * (std::size_t(get32(b, 0x30)) + 1) + 128 * idx;
  };
  auto fat_slot = [&](const std::string& b, std::uint32_t sector) {
    // The header's list of FAT sectors starts at 0x4C, and one FAT sector holds 128 links of 4
    // bytes. For sector 130 this reads the list item at 0x50 and yields byte 8 of that FAT sector.
    return 512 * (std::size_t(get32(b, 0x4C + 4 * (sector / 128))) + 1) + 4 * (sector % 128);
  };

  // Sibling links that form a cycle: every entry is listed once.
  {
    std::string b = testing::make_cfb_streams({{"A", "a"}, {"B", "b"}, {"C", "c"}});
    // A now leads to C and C back to A, so a walk that kept no record of visited entries would not
    // end.
    put32(b, dir_entry(b, 3) + 0x48, 1);  // C's right sibling is A
    put32(b, dir_entry(b, 2) + 0x44, 1);  // B's left sibling is A
    put32(b, dir_entry(b, 1) + 0x44, 3);  // A's left sibling is C
    auto cf = CompoundFile::open(b);
    std::vector<std::string> names;
    for (const auto& e : cf.root_entries()) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  }
  // A sector chain whose last link points back to its first sector.
  {
    std::string b = testing::make_cfb_streams({{"S", std::string(8192, 's')}});
    const std::uint32_t first = get32(b, dir_entry(b, 1) + 0x74);
    // 8192 bytes fill 16 sectors of 512, so first + 15 is the last one, provided the builder lays
    // them out in a row.
    put32(b, fat_slot(b, first + 15), first);
    put32(b, dir_entry(b, 1) + 0x78, 0xFFFFFFF0);  // claims far more than the chain holds
    auto cf = CompoundFile::open(b);
    try {
      // The limit of 1 GiB lies far above the 16 real sectors, so it cannot end the read before
      // the chain comes round again.
      cf.read_stream("S", 1ull << 30);
      ADD_FAILURE() << "looping chain read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "sector chain loops");
    }
  }
  // A DIFAT sector that names itself as the next one.
  {
    std::string b = testing::make_cfb_streams({{"S", std::string(130000, '\0')}});
    const std::uint32_t first = get32(b, dir_entry(b, 1) + 0x74);
    // The header lists 109 FAT sectors and a 512-byte DIFAT sector 127 more, 236 together.
    // Claiming 240 forces the reader on to a second DIFAT sector, where it meets the first again.
    // The stream's first data sector plays that part, with the link to itself in its last four
    // bytes at 508.
    put32(b, 0x2C, 240);  // more FAT sectors than the header holds
    put32(b, 0x44, first);
    put32(b, 0x48, 3);
    put32(b, 512 * (std::size_t(first) + 1) + 508, first);
    try {
      CompoundFile::open(b);
      ADD_FAILURE() << "looping DIFAT opened";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "sector chain loops");
    }
  }
}

// A slash in front of the name is ignored, but the rest is compared with case, so Word/ does not
// find word/.
TEST(PackageArchive, NamesAreExactAfterLeadingSlash) {
  std::string z = make_zip({{"word/document.xml", "<a/>"}});
  PackageArchive a = PackageArchive::open(z);
  EXPECT_TRUE(a.read_entry("/word/document.xml").has_value());
  EXPECT_FALSE(a.read_entry("Word/document.xml").has_value());
  EXPECT_TRUE(a.has_part("/word/document.xml"));
}

// Both calls yield the same pointer, so the second is served from the cache and total_read stays
// at 1000 instead of reaching 2000.
TEST(PackageArchive, CachedReadsCountOnce) {
  std::string z = make_zip({{"a.xml", std::string(1000, 'x')}});
  PackageArchive a = PackageArchive::open(z);
  auto first = a.read_entry("a.xml");
  auto second = a.read_entry("a.xml");
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(a.total_read(), 1000u);
}

TEST(PackageArchive, NotAZip) {
  auto e = error_of([] { PackageArchive::open("hello"); });
  EXPECT_EQ(e.kind(), DocumentError::Kind::Malformed);
  EXPECT_EQ(e.message().rfind("malformed document: not a readable zip archive: ", 0), 0u) << e.message();
}

// Tests both sides of the limit: 100001 entries are refused on opening, before a part is read, and
// after one pop_back the remaining 100000 open.
TEST(PackageArchive, EntryCountLimit) {
  testing::Parts parts;
  for (int i = 0; i < 100001; ++i) parts.push_back({"f" + std::to_string(i), ""});
  std::string over = make_zip(parts, true);
  auto e = error_of([&] { PackageArchive::open(over); });
  EXPECT_EQ(e.limit(), "max_entry_count");
  EXPECT_EQ(e.message(), "resource limit exceeded (max_entry_count): archive contains 100001 entries");
  parts.pop_back();
  std::string at = make_zip(parts, true);
  EXPECT_EQ(PackageArchive::open(at).entry_count(), 100000u);
}

// 134217729 is 128 MiB plus one byte while the real content is 100 bytes, so the refusal rests on
// the declared size alone. A refused entry is not charged to the archive's total.
TEST(PackageArchive, DeclaredSizeAboveCapRefusedBeforeInflating) {
  std::string z = patch_sizes(make_zip({{"big.xml", std::string(100, 'a')}}), 134217729);
  PackageArchive a = PackageArchive::open(z);
  auto e = error_of([&] { a.read_entry("big.xml"); });
  EXPECT_EQ(e.message(),
            "resource limit exceeded (max_entry_bytes): big.xml declares 134217729 decompressed bytes");
  EXPECT_EQ(a.total_read(), 0u);
}

// The claimed 10 bytes pass the check on the declared size, so the cap has to act on the bytes
// that come out while inflating. The detail text tells the two checks apart.
TEST(PackageArchive, LyingDeclaredSizeCaughtByTheLimiter) {
  // 140 MiB of zeros that claim to be 10 bytes.
  std::string z = patch_sizes(make_zip({{"bomb.xml", std::string(140u << 20, '\0')}}), 10);
  PackageArchive a = PackageArchive::open(z);
  auto e = error_of([&] { a.read_entry("bomb.xml"); });
  EXPECT_EQ(e.limit(), "max_entry_bytes");
  EXPECT_EQ(e.detail(), "bomb.xml exceeds the decompression cap");
}

// The budget for a whole archive is 512 MiB. At 400 MiB the 10 bytes of a fit; with 5 bytes left
// they do not; at the full 512 MiB an empty part still reads, since it needs nothing. A failed
// read leaves total_read as it was.
TEST(PackageArchive, ArchiveBudget) {
  std::string z = make_zip({{"a", std::string(10, 'a')}, {"empty", ""}});
  struct Case {
    std::uint64_t already;
    const char* part;
    bool ok;
  };
  for (Case c : {Case{400ull << 20, "a", true}, Case{(512ull << 20) - 5, "a", false},
                 Case{512ull << 20, "empty", true}, Case{512ull << 20, "a", false}}) {
    PackageArchive a = PackageArchive::open(z);
    a.set_total_read_for_test(c.already);
    if (c.ok) {
      EXPECT_TRUE(a.read_entry(c.part).has_value());
    } else {
      auto e = error_of([&] { a.read_entry(c.part); });
      EXPECT_EQ(e.limit(), "max_total_bytes");
      EXPECT_EQ(e.detail(), std::string(c.part) + " exceeds the archive's remaining decompression budget");
      EXPECT_EQ(a.total_read(), c.already);
    }
  }
}

TEST(PackageArchive, CorruptEntryIsMalformedButSkippedLeniently) {
  std::string z = make_zip({{"c.xml", std::string(5000, 'q')}});
  // Damage the compressed data.
  auto pos = z.find("c.xml") + 5;
  // find returned the name in the local header and 5 is its length, so pos lies just behind the
  // name. After ten bytes are overwritten, read_part must return nothing instead of throwing.
  for (std::size_t i = pos + 2; i < pos + 12; ++i) z[i] = char(0xFF);
  PackageArchive a = PackageArchive::open(z);
  EXPECT_FALSE(a.read_part("c.xml").has_value());
}

TEST(PackageArchive, Relationships) {
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
    <Relationship Id="rId2" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/image" Target="a.png"/>
    <Relationship Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="b.png"/>
    <Relationship Id="rId3" Type="t" Target="first"/><Relationship Id="rId3" Type="t" Target="second"/>
    <Relationship Id="rId4" Type="t"/>
    <Relationship Id="rId5" Type="x" Target="http://e" TargetMode="EXTERNAL"/></Relationships>)";
  std::string zip = make_zip({{"_rels/.rels", rels}});
  PackageArchive a = PackageArchive::open(zip);  // the archive borrows the bytes
  Relationships r = a.read_relationships("_rels/.rels");
  // rId10 is expected although rId2 stands first in the part; compared as strings, "rId10" sorts
  // before "rId2".
  EXPECT_EQ(r.by_type("http://schemas.openxmlformats.org/officeDocument/2006/relationships/image")->target,
            "b.png");
  // The later of two entries with the same id wins, one without Target is dropped, and EXTERNAL is
  // recognised in capitals. by_type passes over external targets, so type x finds nothing.
  EXPECT_EQ(r.get("rId3")->target, "second");
  EXPECT_EQ(r.get("rId4"), nullptr);
  EXPECT_TRUE(r.get("rId5")->external);
  EXPECT_EQ(r.by_type("x"), nullptr);
}

TEST(PackageArchive, FormatFromMimetype) {
  EXPECT_EQ(format_from_mimetype("application/vnd.oasis.opendocument.presentation-template"),
            DocumentFormat::Odp);
  EXPECT_EQ(format_from_mimetype("application/vnd.oasis.opendocument.graphics"), std::nullopt);
  EXPECT_EQ(format_from_mimetype("application/epub+zip"), DocumentFormat::Epub);
}

TEST(PackageXml, Recovery) {
  // An end tag closes the innermost open element whatever its name: </a> closes b and </b> closes
  // a, which leaves b inside a.
  XmlElement root = parse_xml("<a><b></a></b>");
  ASSERT_EQ(root.child_elements().size(), 1u);
  const XmlElement* a = root.child_elements()[0];
  EXPECT_EQ(a->name, "a");
  ASSERT_EQ(a->child_elements().size(), 1u);
  EXPECT_EQ(a->child_elements()[0]->name, "b");
  EXPECT_TRUE(parse_xml("").children.empty());
  XmlElement unclosed = parse_xml("<r><x>t");
  EXPECT_EQ(unclosed.text(), "t");
}

TEST(PackageXml, TextAndEntities) {
  struct Case {
    const char* xml;
    const char* text;
  };
  for (Case c :
       {Case{"<e>a&amp;b</e>", "a&b"}, Case{"<e>&foo;</e>", "&foo;"}, Case{"<e>&#xD800;</e>", "&#xD800;"},
        Case{"<e>&#x1F600;</e>", "\xF0\x9F\x98\x80"}, Case{"<e>&mdash;&nbsp;</e>", "\xE2\x80\x94\xC2\xA0"},
        Case{"<e><![CDATA[<x>]]>y</e>", "<x>y"}, Case{"<e>a<!-- c -->b</e>", "ab"}}) {
    XmlElement root = parse_xml(c.xml);
    ASSERT_EQ(root.child_elements().size(), 1u) << c.xml;
    const XmlElement* e = root.child_elements()[0];
    EXPECT_EQ(e->text(), c.text) << c.xml;
    EXPECT_EQ(e->children.size(), 1u) << c.xml;  // adjacent pieces merged
  }
}

TEST(PackageXml, Attributes) {
  // An unknown entity leaves the whole value undecoded instead of dropping the attribute, and a
  // literal tab turns into a space.
  XmlElement root = parse_xml("<e a=\"x&bogus;y\" b=\"1\t2\" c='&lt;'/>");
  const XmlElement* e = root.child_elements()[0];
  EXPECT_EQ(e->attr("a"), "x&bogus;y");
  EXPECT_EQ(e->attr("b"), "1 2");
  EXPECT_EQ(e->attr("c"), "<");
  XmlElement dup = parse_xml("<e a=\"1\" a=\"2\" k=\"v\"/>");
  EXPECT_EQ(dup.child_elements()[0]->attributes.size(), 2u);
}

TEST(PackageXml, NamespacesStrictMappingAndChoice) {
  // The strict namespace of w is reported in its transitional form. In Requires the bound prefix
  // wps becomes its URI and the unbound "other" stays. No default namespace is declared, so the ns
  // of x is null. attr_ns falls back to the attribute without a namespace, while attr_qualified
  // does not.
  XmlElement root = parse_xml(
      R"(<w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:wps="urn:wps" xmlns:r="urn:r"><mc:Choice Requires="wps other"/><x r:id="q" id="plain"/></w:document>)");
  const XmlElement* d = root.child_elements()[0];
  EXPECT_TRUE(d->is("http://schemas.openxmlformats.org/wordprocessingml/2006/main", "document"));
  EXPECT_EQ(d->child_elements()[0]->attr("Requires"), "urn:wps other");
  const XmlElement* x = d->child_elements()[1];
  EXPECT_EQ(x->ns, nullptr);
  EXPECT_EQ(x->attr_qualified("urn:r", "id"), "q");
  EXPECT_EQ(x->attr_ns("urn:other", "id"), "plain");
  EXPECT_EQ(x->attr_qualified("urn:other", "id"), std::nullopt);
}

TEST(PackageXml, Encodings) {
  // The declaration is looked for in the first 200 bytes only while those are valid UTF-8.
  std::string head = "<?xml version=\"1.0\" encoding=\"GBK\"?><e>";
  // The 200 spaces push the Chinese bytes out of the head, which is then plain ASCII, so the GBK
  // label is honoured.
  std::string gbk = head + std::string(200, ' ') + "\xD6\xD0\xCE\xC4</e>";
  EXPECT_EQ(parse_xml(gbk).child_elements()[0]->text(), std::string(200, ' ') + "中文");
  // Here those bytes fall within the head, so the label is ignored and the four bytes turn into
  // four replacement characters.
  std::string early = head + "\xD6\xD0\xCE\xC4</e>";
  EXPECT_EQ(parse_xml(early).child_elements()[0]->text(), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The length is given because the literal contains zero bytes: 2 for the byte order mark and 8
  // characters of 2 bytes make 18.
  std::string utf16 = std::string("\xFF\xFE<\0e\0>\0x\0<\0/\0e\0>\0", 18);
  EXPECT_EQ(parse_xml(utf16).child_elements()[0]->text(), "x");
}

TEST(PackageXml, NoDocumentTypeDefinitionsAreExpanded) {
  XmlElement root = parse_xml("<!DOCTYPE e [<!ENTITY x \"BOOM\">]><e>&x;</e>");
  EXPECT_EQ(root.child_elements()[0]->text(), "&x;");
}

TEST(PackageXml, DepthLimit) {
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<d>";
    for (int i = 0; i < n; ++i) s += "</d>";
    return s;
  };
  // The limit is tested before an element is opened, so the 257th start tag fails while 256
  // elements are open.
  EXPECT_NO_THROW(parse_xml(nested(256)));
  auto e = error_of([&] { parse_xml(nested(257)); });
  EXPECT_EQ(e.message(), "resource limit exceeded (max_xml_depth): element nesting exceeds 256");
}

TEST(PackageXml, NodeLimit) {
  std::string s = "<r>";
  for (int i = 0; i < 2000000; ++i) s += "<a/>";
  s += "</r>";
  // 2,000,001 counted nodes: the root and two million children.
  auto e = error_of([&] { parse_xml(s); });
  EXPECT_EQ(e.message(), "resource limit exceeded (max_xml_nodes): part exceeds 2000000 xml nodes");
  // Removes the last <a/> and </r>, 4 bytes each. With the end tag put back, 1 + 1,999,999 =
  // 2,000,000 nodes remain, exactly the limit.
  s.erase(s.size() - 4 - 4);
  EXPECT_NO_THROW(parse_xml(s + "</r>"));
}

TEST(PackageXml, SyntaxErrorsAreMalformed) {
  auto e = error_of([] { parse_xml("<a b=\"1></a>"); });
  EXPECT_EQ(e.kind(), DocumentError::Kind::Malformed);
  EXPECT_EQ(e.message().rfind("malformed document: unparseable xml: ", 0), 0u);
}

TEST(PackageReference, Resolution) {
  struct Case {
    const char* base;
    const char* target;
    const char* part;
    const char* fragment;
  };
  // Targets are resolved against the folder of the base part, and a leading slash starts at the
  // root. Surplus .. steps stop at the root, empty and . segments vanish, a query is cut off, and
  // a % without hex digits stays. A bare #A1 refers to the base part itself.
  for (Case c : {Case{"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml", nullptr},
                 Case{"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml", nullptr},
                 Case{"xl/workbook.xml", "../customXml/item1.xml", "customXml/item1.xml", nullptr},
                 Case{"xl/workbook.xml", "../../../x.xml", "x.xml", nullptr},
                 Case{"", "xl/workbook.xml", "xl/workbook.xml", nullptr},
                 Case{"a/b.xml", "image%201.png", "a/image 1.png", nullptr},
                 Case{"a/b.xml", "100%", "a/100%", nullptr},
                 Case{"xl/workbook.xml", "sheet2.xml#A1", "xl/sheet2.xml", "A1"},
                 Case{"xl/workbook.xml", "#A1", "xl/workbook.xml", "A1"},
                 Case{"xl/workbook.xml", "s.xml?q=1", "xl/s.xml", nullptr},
                 Case{"a/b.xml", "c//./d.xml", "a/c/d.xml", nullptr}}) {
    auto r = resolve_reference(c.base, c.target);
    EXPECT_EQ(r.part, c.part) << c.target;
    EXPECT_EQ(r.fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt) << c.target;
  }
  // An encoded slash or .. would change the path once decoded, so both are refused. The _opt form
  // answers an encoded backslash with nothing instead of throwing.
  EXPECT_EQ(error_of([] { resolve_reference("a/b.xml", "x%2Fy.png"); }).message(),
            "malformed document: percent-encoded separator in package reference segment x%2Fy.png");
  EXPECT_EQ(error_of([] { resolve_reference("a/b.xml", "%2E%2E/secret"); }).message(),
            "malformed document: percent-encoded traversal in package reference segment %2E%2E");
  EXPECT_EQ(resolve_reference_opt("a/b.xml", "x%5Cy"), std::nullopt);
}

TEST(PackageReference, LinkTargetsAndFields) {
  EXPECT_TRUE(has_uri_scheme("news:xyz"));
  EXPECT_FALSE(has_uri_scheme("C:\\files\\a.doc"));
  EXPECT_FALSE(has_uri_scheme("chapter2.html"));
  auto text = std::vector<Inline>{Inline::make_text("site")};
  auto out = field_to_inlines("hyperlink \"news:xyz\"", text);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, InlineKind::Link);
  // Inside the quotes of a field a backslash is doubled, and the target comes out with single
  // ones. The argument of \o is a tip and must not be taken as the target.
  out = field_to_inlines("HYPERLINK \\o \"tip\" \"C:\\\\files\\\\a.doc\"", text);
  EXPECT_EQ(out[0].kind, InlineKind::LinkRelative);
  EXPECT_EQ(out[0].text, "C:\\files\\a.doc");
  out = field_to_inlines("HYPERLINK \\l \"_Ref12\"", text);
  EXPECT_EQ(out[0].kind, InlineKind::InternalLink);
  EXPECT_EQ(out[0].text, "_Ref12");
  // Fields of another kind, and links whose display text is blank, come back as plain text.
  out = field_to_inlines("PAGEREF _Toc1 \\h", text);
  EXPECT_EQ(out[0].kind, InlineKind::Text);
  out = field_to_inlines("HYPERLINK \"x\"", {Inline::make_text("  ")});
  EXPECT_EQ(out[0].kind, InlineKind::Text);
}

}  // namespace
}  // namespace parchy
