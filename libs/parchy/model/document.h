// The format-neutral block model every parchy reader fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace parchy {

// Style bits of a Text inline.
inline constexpr std::uint32_t kStrong = 1u << 0;
inline constexpr std::uint32_t kEmphasis = 1u << 8;
inline constexpr std::uint32_t kStrike = 1u << 16;
inline constexpr std::uint32_t kCode = 1u << 24;

enum class InlineKind : std::uint8_t {
  Link = 0,          // target with a URI scheme
  LinkRelative = 1,  // any other target, kept as written
  InternalLink = 2,
  Text = 3,
  Image = 5,
  Anchor = 6,
  NoteRef = 7,
  LineBreak = 8,
  Math = 9,
  Checkbox = 10,
  CommentStart = 11,
  CommentEnd = 12,
};

struct Inline {
  InlineKind kind = InlineKind::Text;
  // Text: the text; Link: the target; InternalLink: the anchor; Image: the alt text; Anchor: the
  // name; NoteRef / comment markers: the id; Math: the TeX.
  std::string text;
  std::uint32_t style = 0;           // Text only
  std::vector<Inline> children;      // links only
  std::string image_url;             // Image with an outside address
  std::optional<std::size_t> asset;  // Image stored in the document's assets
  bool checked = false;              // Checkbox

  static Inline make_text(std::string t, std::uint32_t style = 0);
  static Inline link(InlineKind tag, std::string target, std::vector<Inline> children);
  static Inline anchor(std::string name);
  static Inline note_ref(std::string id);
  static Inline line_break();
  static Inline math(std::string tex);
  static Inline checkbox(bool checked);
  static Inline marker(InlineKind kind, std::string id);
  static Inline image(std::string alt, std::string url, std::optional<std::size_t> asset);

  bool is_link() const {
    return kind == InlineKind::Link || kind == InlineKind::LinkRelative || kind == InlineKind::InternalLink;
  }
  bool is_marker() const { return kind == InlineKind::CommentStart || kind == InlineKind::CommentEnd; }
  bool operator==(const Inline&) const = default;
};

enum class BlockKind : std::uint8_t {
  Heading = 0,
  Paragraph = 1,
  InnerParagraph = 2,
  List = 3,
  Table = 4,
  Quote = 5,
  Code = 6,
  Rule = 7,
  MathBlock = 8,
};

// Number formats of list levels.
enum class NumberFormat : std::uint8_t {
  Bullet = 0,
  Decimal,
  LowerLetter,
  UpperLetter,
  LowerRoman,
  UpperRoman,
  None
};

struct Block;

struct ListItem {
  std::vector<Block> blocks;
  std::optional<std::string> marker;
  bool operator==(const ListItem&) const;
};

struct TableCell {
  std::vector<Block> blocks;
  std::uint32_t row_span = 1;
  std::uint32_t col_span = 1;
  bool operator==(const TableCell&) const;
};

using TableRow = std::vector<std::optional<TableCell>>;

struct Block {
  BlockKind kind = BlockKind::Paragraph;
  std::vector<Inline> inlines;                    // Heading, Paragraph, InnerParagraph
  std::optional<std::string> anchor;              // Heading
  std::uint8_t level = 1;                         // Heading
  std::vector<ListItem> items;                    // List
  std::uint64_t start = 1;                        // List
  NumberFormat numbering = NumberFormat::Bullet;  // List
  std::vector<TableRow> rows;                     // Table
  std::uint64_t header_rows = 0;                  // Table
  bool unwrap_single = false;                     // Table
  std::vector<Block> blocks;                      // Quote
  std::string text;                               // Code text, MathBlock TeX
  std::optional<std::string> language;            // Code

  static Block heading(std::uint8_t level, std::vector<Inline> inlines);
  static Block paragraph(std::vector<Inline> inlines);
  static Block inner_paragraph(std::vector<Inline> inlines);
  static Block quote(std::vector<Block> blocks);
  static Block code(std::string text, std::optional<std::string> language = std::nullopt);
  static Block rule();
  static Block math(std::string tex);
  bool operator==(const Block&) const;
};

struct Note {
  std::string id;
  std::vector<Block> blocks;
  bool endnote = false;
};

struct Comment {
  std::string id;
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::vector<Block> blocks;
};

struct Asset {
  std::string media_type;
  std::string name;
  std::string data;
  std::size_t index = 0;
};

// What a package says about itself (OpenDocument's meta.xml); each field absent when not given.
struct DocumentProperties {
  std::optional<std::string> title, creator, subject, description, created, modified;
  std::vector<std::string> keywords;
  bool empty() const {
    return !title && !creator && !subject && !description && !created && !modified && keywords.empty();
  }
};

struct Document {
  DocumentProperties properties;
  std::vector<Block> blocks;
  std::vector<Note> notes;
  std::vector<Comment> comments;
  std::vector<Asset> assets;
};

// Embedded binaries of one read; names are unique and the first data for a name wins.
class AssetStore {
 public:
  static constexpr std::uint64_t kMaxTotalBytes = 134217728;
  // Throws ResourceLimit "max_asset_total_bytes" when the retained total would pass the cap.
  std::size_t add(std::string media_type, std::string name, std::string data);
  std::vector<Asset> take();
  std::uint64_t total() const { return total_; }

 private:
  std::vector<Asset> assets_;
  std::map<std::string, std::size_t> by_name_;
  std::uint64_t total_ = 0;
};

}  // namespace parchy
