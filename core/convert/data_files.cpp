/*
 * Turns JSON, JSON Lines and XML text into Markdown, falling back to a fenced block of the text
 * itself when no richer form fits. The two JSON readers share one path: a SAX handler gathers flat
 * records and clears a flag when they cannot fill a table, then one renderer picks table or code
 * block. The XML reader parses once for the root element's name and hands the whole text to the
 * converter chosen by it. All three load their file through the same helper, so a failed read is
 * thrown as a document error and not shown as a fallback.
 */
#include "core/convert/data_files.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/convert/doc_nodes.h"
#include "core/convert/enex.h"
#include "core/convert/html_local.h"
#include "core/convert/subtitle.h"
#include "core/items/text_util.h"
#include "core/library/text.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

using Record = std::vector<std::pair<std::string, nlohmann::json>>;

std::string read_text_file(const std::filesystem::path& path, std::string_view label) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_error(fmt::format("读取 {} 失败: {}", label, e.code().message()));
  }
  std::string text = library::utf8_lossy(bytes);
  // Several marks in a row all go. The compare stays valid when `bom` reaches the end of the text:
  // it sees an empty remainder, which does not match.
  std::size_t bom = 0;
  while (text.compare(bom, 3, "\xEF\xBB\xBF") == 0) bom += 3;
  return text.substr(bom);
}

// Reads JSON into records of scalar values while it parses: nested values,
// repeated keys and empty records are noted as "no table" rather than kept.
class RecordSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `top_array`: the text is one array of objects; else one object.
  explicit RecordSax(bool top_array) : top_array_(top_array) {}

  std::vector<Record> records;
  // Starts true and is only ever cleared. Parsing goes on after that, so a later syntax error
  // still fails the whole parse.
  bool tabular = true;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(v); }
  bool binary(binary_t&) override { return false; }

  // Depth counts the open objects and arrays. With top_array_ set, [{"a": {"b": 1}}] opens a
  // record at depth 2, and the inner object at depth 3 only clears `tabular`. Returning false from
  // a callback stops the parser.
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    if (depth_ == record_depth()) {
      records.emplace_back();
    } else if (depth_ < record_depth()) {
      return false;  // an object where the array was expected
    } else {
      tabular = false;
    }
    return true;
  }
  bool end_object() override {
    // Checked before the decrement, while depth_ still stands for the object being closed.
    if (depth_ == record_depth() && records.back().empty()) tabular = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    // The outer array is the one array that leaves `tabular` alone. When one object is expected,
    // [] at depth 1 parses but clears the flag and adds no record.
    if (depth_ == 1 && top_array_) return true;
    if (depth_ < record_depth()) return false;
    tabular = false;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == record_depth()) {
      for (const auto& [name, value] : records.back())
        if (name == k) tabular = false;
      // The value starts as null and pending_ lets scalar() fill it in. A nested value leaves the
      // null there, with `tabular` cleared.
      records.back().emplace_back(k, nullptr);
      pending_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t record_depth() const { return top_array_ ? 2 : 1; }
  bool enter() { return ++depth_ <= 128; }
  // Scalars deeper than a record are accepted and dropped, since their container has already
  // cleared `tabular`. One at record depth with no key before it, such as the 1 in [[1]], ends the
  // parse.
  bool scalar(nlohmann::json v) {
    if (depth_ < record_depth()) return false;  // a bare value where records were expected
    if (depth_ == record_depth() && pending_) {
      records.back().back().second = std::move(v);
      pending_ = false;
    } else if (depth_ == record_depth()) {
      return false;
    }
    return true;
  }

  bool top_array_;
  std::size_t depth_ = 0;
  bool pending_ = false;
};

std::optional<std::vector<Record>> parse_records(std::string_view text, bool top_array, bool& tabular) {
  RecordSax sax(top_array);
  const bool ok =
      nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                                /*strict=*/true);
  if (!ok) return std::nullopt;
  // Combined rather than assigned, so a caller that parses line by line keeps a false from an
  // earlier line. A failed parse leaves the caller's flag as it was.
  tabular = tabular && sax.tabular;
  return std::move(sax.records);
}

std::string strip_trailing_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

std::string json_records_to_markdown(const std::optional<std::vector<Record>>& records, bool tabular,
                                     std::string_view text, std::string_view info) {
  if (!records || records->empty() || !tabular)
    return doc_nodes_render({code_block_node(info, strip_trailing_breaks(text))});
  // Columns follow first appearance over all records: keys a, b and then c, a give a, b, c.
  std::vector<std::string> columns;
  for (const auto& r : *records)
    for (const auto& [k, v] : r)
      if (std::find(columns.begin(), columns.end(), k) == columns.end()) columns.push_back(k);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records->size() + 1);
  rows.push_back(columns);
  for (const auto& r : *records) {
    // A cell stays empty when the record lacks the key or holds null. Strings go in without JSON
    // quotes, other scalars as their JSON text, such as 1.5 or true.
    std::vector<std::string> row(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      for (const auto& [k, v] : r) {
        if (k != columns[c]) continue;
        if (v.is_string())
          row[c] = v.get<std::string>();
        else if (!v.is_null())
          row[c] = v.dump();
      }
    }
    rows.push_back(std::move(row));
  }
  return doc_nodes_render({table_from_rows(rows, columns.size())});
}

}  // namespace

ReaderOutput json_file_read(const std::filesystem::path& path) {
  const std::string text = read_text_file(path, "JSON 文件");
  bool tabular = true;
  const auto records = parse_records(text, true, tabular);
  ReaderOutput out;
  out.markdown = json_records_to_markdown(records, tabular, text, "json");
  out.format = "json";
  return out;
}

ReaderOutput jsonl_file_read(const std::filesystem::path& path) {
  const std::string text = read_text_file(path, "JSON Lines 文件");
  // Engaged from the start, so a file of blank lines ends with an empty list; reset() marks a line
  // that is no record. Both lead to the code block.
  std::optional<std::vector<Record>> records = std::vector<Record>{};
  bool tabular = true;
  std::string_view rest = text;
  while (!rest.empty() || records) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!items::trim_ws(line).empty()) {
      auto one = parse_records(line, false, tabular);
      // A line holding [] parses but yields no record, so the count is checked too. One such line
      // discards the records of all lines before it.
      if (!one || one->size() != 1) {
        records.reset();
        break;
      }
      records->push_back(std::move(one->front()));
    }
    // A final newline leaves one empty last line, which is skipped above and ends the loop here.
    if (nl == std::string_view::npos) break;
  }
  ReaderOutput out;
  out.markdown = json_records_to_markdown(records, tabular, text, "jsonl");
  out.format = "jsonl";
  return out;
}

std::optional<std::string> xml_root_name(std::string_view text) {
  pugi::xml_document doc;
  // Parsed as UTF-8 whatever encoding the XML declaration names, because xml_file_read passes text
  // that is already decoded.
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  if (!root) return std::nullopt;
  std::string_view name = root.name();
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return items::ascii_lower(name);
}

ReaderOutput xml_file_read(const std::filesystem::path& path) {
  const std::string text = read_text_file(path, "XML 文件");
  ReaderOutput out;
  out.format = "xml";
  // An empty result equals none of the names compared below, so malformed XML ends in the code
  // block.
  const auto root = xml_root_name(text);
  if (root == "en-export") {
    // A note export is read as one; its failure is the conversion's.
    ReaderOutput notes = enex_to_markdown(text);
    notes.format = "xml";
    return notes;
  }
  // `out.markdown` is assigned only when a converter returns, so after a failure `out` is ready
  // for the code block.
  try {
    if (root == "tt") {
      out.markdown = subtitle_to_markdown(text, 6);
      return out;
    }
    if (root == "html") {
      out.markdown = html_local_to_markdown(text);
      return out;
    }
  } catch (const Error&) {
    // Not readable as what its root promised: shown as the data it is.
  }
  out.markdown = doc_nodes_render({code_block_node("xml", strip_trailing_breaks(text))});
  return out;
}

}  // namespace varo
