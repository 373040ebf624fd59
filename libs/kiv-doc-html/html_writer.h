// kiv-doc-html: the system's HTML flavour written from Markdown parser
// events. Raw HTML passes only through a whitelist; images become inline
// images or figures. Plain HTML, or themed HTML with inline CSS for targets
// that keep no style sheet.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::html {

enum class Align : std::uint8_t { none, left, center, right };

enum class Tag : std::uint8_t {
  paragraph,
  heading,
  block_quote,
  code_block,
  html_block,
  list,
  item,
  footnote_definition,
  definition_list,
  definition_title,
  definition,
  table,
  table_head,
  table_row,
  table_cell,
  emphasis,
  strong,
  strikethrough,
  link,
  image,
  metadata_block
};

struct Event {
  enum Kind : std::uint8_t {
    Start,
    End,
    Text,
    Code,
    InlineMath,
    DisplayMath,
    Html,
    InlineHtml,
    FootnoteReference,
    SoftBreak,
    HardBreak,
    Rule,
    TaskMarker
  } kind = Text;
  Tag tag = Tag::paragraph;
  std::string text;  // text, code, TeX, HTML; the label of a footnote reference or definition
  int level = 0;     // heading
  std::optional<std::string> id;
  std::vector<std::string> classes;
  bool fenced = false;  // code block
  std::string info;
  bool ordered = false;  // list
  std::optional<std::uint64_t> start_number;
  std::vector<Align> aligns;       // table
  std::string destination, title;  // link, image
  bool checked = false;            // task marker

  static Event begin(Tag t) {
    Event e;
    e.kind = Start;
    e.tag = t;
    return e;
  }
  static Event finish(Tag t) {
    Event e;
    e.kind = End;
    e.tag = t;
    return e;
  }
  static Event of(Kind k, std::string s = {}) {
    Event e;
    e.kind = k;
    e.text = std::move(s);
    return e;
  }
};

struct HtmlTheme {
  std::string section, h1, h2, h3, h4, p, ul, li, blockquote, pre, code, a, strong, em, del, hr, table, th,
      td, img, figure, figcaption, sup, footer, aside, stripe;
};

struct FigurePlanEntry {
  bool figure = false;
  bool caption = false;
};

struct RawHtmlWarning {
  std::string code, message, snippet;
};

using ImageResolver = std::function<std::optional<std::string>(const std::string&)>;
using RawHtmlReporter = std::function<void(const RawHtmlWarning&)>;

std::string html_escape_text(std::string_view s);
std::string html_escape_attr(std::string_view s);

// ---- raw HTML ----

struct RawToken {
  enum Kind : std::uint8_t { Text, Comment, EndTag, StartTag } kind = Text;
  std::string text;  // text, or the lower-case tag name
  std::vector<std::pair<std::string, std::string>> attrs;
};

std::optional<std::vector<RawToken>> cut_raw_html(std::string_view html);
std::string escape_raw_text(std::string_view text);
// The character a reference after "&" stands for and the bytes it used.
std::optional<std::pair<std::string, std::size_t>> decode_entity(std::string_view after_amp);
bool url_is_safe(std::string_view url);

// The default image source hook: local pictures under `base` become data URIs.
std::optional<std::string> resolve_image_src(const std::string& ref, const std::string& base, bool confined);

class HtmlWriter {
 public:
  HtmlWriter(std::optional<HtmlTheme> theme, std::vector<FigurePlanEntry> plan,
             std::set<std::string> defined_labels, ImageResolver resolver = {},
             RawHtmlReporter reporter = {});

  void write(const Event& e);
  std::string open_tag(const std::string& tag, const std::string& attrs = {},
                       const std::string& extra = {}) const;
  const std::string& output() const { return out_; }
  // Referenced footnotes: number and definition HTML, by number.
  std::vector<std::pair<int, std::string>> footnotes() const;

 private:
  struct OpenRaw {
    std::string name;
    int depth;
  };
  void close_raw_all();
  void close_raw_depth(int depth);
  void close_raw_name(const std::string& name, int depth);
  void inline_html(const std::string& text);
  void block_html(const std::string& text);
  std::optional<std::string> filter_raw_tag(const RawToken& t);
  void report(const std::string& raw);
  std::string footnote_ref_html(const std::string& label);
  void image_event(const Event& e);
  void image_start(const Event& e);
  void image_finish();
  std::string margin(const std::string& tag) const;
  bool in_footnote() const { return !footnote_stack_.empty(); }

  std::optional<HtmlTheme> theme_;
  std::deque<FigurePlanEntry> plan_;
  std::set<std::string> defined_;
  ImageResolver resolver_;
  RawHtmlReporter reporter_;

  std::string out_;
  std::vector<std::size_t> para_starts_;
  std::vector<std::pair<std::string, std::string>> footnote_stack_;  // label, set-aside output
  std::map<std::string, std::string> footnote_defs_;
  std::map<std::string, int> ref_numbers_;
  std::vector<bool> links_;
  std::vector<Align> aligns_;
  std::size_t column_ = 0;
  int body_rows_ = 0;
  bool in_head_ = false, in_cell_ = false;
  std::vector<bool> table_sections_;
  int depth_ = 0;
  std::optional<std::string> code_;
  std::optional<std::string> code_lang_;
  std::optional<std::string> html_block_;
  std::vector<OpenRaw> raw_open_;
  int inline_depth_ = 0;
  std::optional<int> heading_level_;
  // images
  int image_depth_ = 0;
  std::string alt_;
  std::vector<std::size_t> positions_;
  std::deque<std::string> fragments_;
  enum class Pending { none, inline_image, figure, rejected } pending_ = Pending::none;
  std::string pending_src_;
  bool pending_caption_ = false;
};

}  // namespace kiv::html
