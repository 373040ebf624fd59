/*
 * Turns a JSON text built into the program into a count and a list of labelled extension groups.
 * The two parsing functions take any text and throw std::runtime_error when the JSON or the member
 * they need is wrong. The two functions without arguments run them once on the built-in text and
 * keep the result for the life of the process. The count is read from its own member and not
 * summed from the groups; both now come to 100, so a change to the extensions has to change the
 * count as well.
 */
#include "desktop/feeder/formats.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace varo_desktop::feeder {

namespace {

// The list as the program ships it.
constexpr std::string_view kFormats = R"json({
  "count": 100,
  "groups": [
    {
      "label": "PDF",
      "extensions": [
        "pdf"
      ]
    },
    {
      "label": "音频",
      "extensions": [
        "mp3",
        "wav",
        "m4a",
        "qta",
        "flac",
        "ogg",
        "webm",
        "aac",
        "opus",
        "amr",
        "m4b",
        "aiff",
        "aif",
        "caf",
        "wma"
      ]
    },
    {
      "label": "Office 文档",
      "extensions": [
        "docx",
        "docm",
        "dotx",
        "xlsx",
        "xlsm",
        "csv",
        "pptx",
        "pptm",
        "ppsx",
        "potx",
        "doc",
        "xls",
        "xlsb",
        "ppt",
        "odt",
        "ods",
        "odp",
        "rtf",
        "tsv"
      ]
    },
    {
      "label": "视频（转录其中的声音）",
      "extensions": [
        "mp4",
        "mov",
        "m4v"
      ]
    },
    {
      "label": "字幕",
      "extensions": [
        "srt",
        "ass",
        "vtt",
        "ssa",
        "lrc",
        "sbv",
        "ttml"
      ]
    },
    {
      "label": "电子书",
      "extensions": [
        "epub",
        "mobi",
        "azw",
        "azw3",
        "prc",
        "fb2"
      ]
    },
    {
      "label": "OFD 国标版式文档",
      "extensions": [
        "ofd"
      ]
    },
    {
      "label": "XPS 版式文档",
      "extensions": [
        "xps",
        "oxps"
      ]
    },
    {
      "label": "Typst 排版文档",
      "extensions": [
        "typ"
      ]
    },
    {
      "label": "Apple iWork",
      "extensions": [
        "pages",
        "numbers",
        "key"
      ]
    },
    {
      "label": "HTML 网页",
      "extensions": [
        "html",
        "htm"
      ]
    },
    {
      "label": "Jupyter Notebook",
      "extensions": [
        "ipynb"
      ]
    },
    {
      "label": "邮件",
      "extensions": [
        "eml",
        "emlx",
        "msg",
        "mbox"
      ]
    },
    {
      "label": "网页归档（Safari / MHTML）",
      "extensions": [
        "webarchive",
        "mhtml",
        "mht"
      ]
    },
    {
      "label": "文献库（BibTeX / RIS / PubMed）",
      "extensions": [
        "bib",
        "ris",
        "nbib"
      ]
    },
    {
      "label": "数据（JSON / JSON Lines / XML）",
      "extensions": [
        "json",
        "jsonl",
        "xml"
      ]
    },
    {
      "label": "SVG 矢量图（取图里的文字）",
      "extensions": [
        "svg"
      ]
    },
    {
      "label": "印象笔记导出",
      "extensions": [
        "enex"
      ]
    },
    {
      "label": "标记文档（Org mode、reStructuredText、LaTeX、AsciiDoc）",
      "extensions": [
        "org",
        "rst",
        "tex",
        "adoc"
      ]
    },
    {
      "label": "Markdown 与文本",
      "extensions": [
        "md",
        "txt",
        "mdx",
        "markdown"
      ]
    },
    {
      "label": "图片",
      "extensions": [
        "png",
        "jpg",
        "jpeg",
        "gif",
        "webp",
        "bmp",
        "tiff",
        "tif",
        "jp2",
        "j2k",
        "jpf",
        "jpm",
        "heic",
        "heif",
        "avif"
      ]
    },
    {
      "label": "漫画 / 扫描书（CBZ）",
      "extensions": [
        "cbz"
      ]
    }
  ]
}
)json";

nlohmann::json parse(std::string_view text) {
  // With exceptions turned off the library returns a discarded value for bad input. It is turned
  // into this module's own error here, so callers see one exception type. Empty text counts as bad
  // input too.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("resources/formats.json 不是合法 JSON");
  return j;
}

}  // namespace

uint64_t format_count_parse(std::string_view text) {
  auto j = parse(text);
  // The order of the tests matters: indexing by name throws the library's own error on an array,
  // and would insert a null for a missing member. Only a non-negative integer passes, so -1, 1.5
  // and "100" are refused while 0 is accepted.
  if (!j.is_object() || !j.contains("count") || !j["count"].is_number_unsigned())
    throw std::runtime_error("resources/formats.json 缺 count");
  return j["count"].get<uint64_t>();
}

std::vector<FormatGroup> format_groups_parse(std::string_view text) {
  auto j = parse(text);
  if (!j.is_object() || !j.contains("groups") || !j["groups"].is_array())
    throw std::runtime_error("resources/formats.json 缺 groups");
  std::vector<FormatGroup> out;
  for (const auto& g : j["groups"]) {
    FormatGroup f;
    // Each member is checked before it is read, because indexing a constant object by a missing
    // name is undefined. An extension that is not a string is skipped: ["pdf", 3] gives just
    // "pdf".
    if (g.is_object()) {
      if (g.contains("label") && g["label"].is_string()) f.label = g["label"].get<std::string>();
      if (g.contains("extensions") && g["extensions"].is_array())
        for (const auto& e : g["extensions"])
          if (e.is_string()) f.extensions.push_back(e.get<std::string>());
    }
    // Even an entry that is not an object is added, as an empty group, so the result has as many
    // groups as the array and in the same order.
    out.push_back(std::move(f));
  }
  return out;
}

// The built-in text is part of the program: a fault in it is a fault of the
// build, which the tests catch; the throw reaches the program's entry.
uint64_t format_count() {
  // Initialised on the first call, and by one thread only if several arrive together. If parsing
  // throws, the value stays unset and the next call tries again.
  static const uint64_t n = format_count_parse(kFormats);
  return n;
}

const std::vector<FormatGroup>& format_groups() {
  // Callers get a reference to this one list, which stays valid until the program exits.
  static const std::vector<FormatGroup> groups = format_groups_parse(kFormats);
  return groups;
}

}  // namespace varo_desktop::feeder
