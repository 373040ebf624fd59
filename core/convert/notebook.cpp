/*
 * Turns a notebook's JSON into one list of document nodes and renders that list once at the end,
 * collecting decoded pictures as assets on the way. Cells are taken in order: Markdown and raw
 * cells are parsed as Markdown, code cells become a fenced block followed by their outputs, and
 * other kinds are skipped. Fields are looked up through member() and checked for their type, so a
 * missing or oddly typed field drops that piece instead of failing the conversion. Picture names
 * are built from cell and output positions, which ties the references in the Markdown to the
 * assets.
 */
#include "core/convert/notebook.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/convert/doc_nodes.h"
#include "core/items/text_util.h"
#include "core/text/base64.h"
#include "core/web/pre_block.h"
#include "libs/kiv-doc-md/md_reader.h"

namespace varo {

namespace {

using json = nlohmann::json;
using kiv::md::DocNodes;

// A text, or a list of texts joined as they are; anything else is empty.
std::string json_text_value(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  // No separator is added because the pieces carry their own line ends: ["# A\n", "b"] gives "#
  // A\nb". Items that are not strings are skipped.
  if (v.is_array())
    for (const auto& item : v)
      if (item.is_string()) out += item.get<std::string>();
  return out;
}

bool blank(std::string_view s) { return items::trim_ws(s).empty(); }

void append_markdown(DocNodes& nodes, std::string_view md) {
  DocNodes parsed = kiv::md::doc_md_parse(md);
  for (auto& n : parsed) nodes.push_back(std::move(n));
}

// Colour sequences of a terminal: ESC "[" up to and including a letter.
std::string strip_ansi(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) ++j;
      // Leaves i on the closing letter, which the loop's ++i then passes. In ESC "[0;31mError" the
      // letter is at 6 and copying resumes at 7. A sequence that never closes swallows the rest of
      // the text.
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Null for a missing key and for anything that is not an object, so lookups can be chained. The
// pointer leads into obj and is valid only as long as obj is. A key holding JSON null still gives
// a pointer, so callers check the type.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The file extension of a picture's MIME type, for the kinds notebooks
// attach.
std::optional<std::string_view> notebook_picture_extension(std::string_view mime) {
  static const std::pair<std::string_view, std::string_view> kinds[] = {{"image/png", "png"},
                                                                        {"image/jpeg", "jpg"},
                                                                        {"image/gif", "gif"},
                                                                        {"image/webp", "webp"},
                                                                        {"image/svg+xml", "svg"}};
  for (const auto& [m, ext] : kinds)
    if (mime == m) return ext;
  return std::nullopt;
}

// A Markdown cell's pictures pasted into the notebook ("attachments", each a
// MIME bundle) are written beside the Markdown, and its "attachment:NAME"
// references point at them.
void resolve_attachments(DocNodes& nodes, const json& cell, std::size_t ci, ReaderOutput& out) {
  const json* attachments = member(cell, "attachments");
  if (!attachments || !attachments->is_object() || attachments->empty()) return;
  std::map<std::string, std::string> paths;  // attachment name -> asset path
  // Counts pictures written, not attachments seen, so skipped ones leave no gap in the names.
  std::size_t n = 0;
  for (const auto& [name, bundle] : attachments->items()) {
    if (!bundle.is_object()) continue;
    // The first type that is a known picture and decodes is taken, and the break keeps it to one
    // file per attachment. Keys come in sorted order, so image/jpeg is tried before image/png.
    for (const auto& [mime, value] : bundle.items()) {
      const auto ext = notebook_picture_extension(mime);
      if (!ext) continue;
      std::string b64 = json_text_value(value);
      // Base64 in notebooks may be wrapped over several lines, so line breaks and spaces go before
      // decoding.
      std::erase_if(b64, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
      auto decoded = base64_text_decode(b64);
      if (!decoded) continue;
      std::string path = fmt::format("images/cell-{}-attachment-{}.{}", ci, n++, *ext);
      // The map takes its copy before the next line moves the path away. The asset is written
      // whether or not the text refers to it.
      paths.emplace(name, path);
      out.assets.push_back({std::move(path), std::move(*decoded)});
      break;
    }
  }
  // Images sit inside paragraphs and other nodes, so the search goes down through the children. A
  // std::function lets the lambda call itself. Names not in the map keep their URL.
  const std::function<void(DocNodes&)> walk = [&](DocNodes& list) {
    for (auto& node : list) {
      if (auto* img = node.as<kiv::md::Image>(); img && img->url.starts_with("attachment:")) {
        auto it = paths.find(img->url.substr(std::string_view("attachment:").size()));
        if (it != paths.end()) img->url = it->second;
      }
      walk(node.children);
    }
  };
  walk(nodes);
}

}  // namespace

ReaderOutput ipynb_to_markdown(std::string_view bytes) {
  json nb;
  try {
    nb = json::parse(bytes);
  } catch (const json::exception& e) {
    throw document_error(fmt::format("ipynb JSON 解析失败: {}", e.what()));
  }
  const json* cells = member(nb, "cells");
  if (!cells || !cells->is_array() || cells->empty()) throw document_error("无 cell 内容");
  // Stays in force unless metadata.kernelspec.language is a string.
  std::string language = "python";
  if (const json* meta = member(nb, "metadata"))
    if (const json* ks = member(*meta, "kernelspec"))
      if (const json* lang = member(*ks, "language"); lang && lang->is_string())
        language = lang->get<std::string>();

  ReaderOutput out;
  out.format = "ipynb";
  DocNodes nodes;
  // The index counts skipped cells too, so the number in a picture's name is the cell's position
  // in the notebook, from 0.
  for (std::size_t ci = 0; ci < cells->size(); ++ci) {
    const json& cell = (*cells)[ci];
    const json* type = member(cell, "cell_type");
    const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
    const json* src = member(cell, "source");
    const std::string source = src ? json_text_value(*src) : "";
    if (kind == "markdown" || kind == "raw") {
      if (blank(source)) continue;
      DocNodes parsed = kiv::md::doc_md_parse(source);
      // Must run on this cell's nodes before they join the common list: attachment names belong to
      // one cell, and "image.png" may mean another picture elsewhere.
      resolve_attachments(parsed, cell, ci, out);
      for (auto& n : parsed) nodes.push_back(std::move(n));
      continue;
    }
    if (kind != "code") continue;
    // A blank source only leaves out the code block; the cell's outputs are still read.
    if (!blank(source)) {
      std::string_view code = source;
      while (code.ends_with('\n')) code.remove_suffix(1);
      nodes.push_back(code_block_node(language, code));
    }
    const json* outputs = member(cell, "outputs");
    if (!outputs || !outputs->is_array()) continue;
    for (std::size_t oi = 0; oi < outputs->size(); ++oi) {
      const json& o = (*outputs)[oi];
      const json* ot = member(o, "output_type");
      const std::string otype = ot && ot->is_string() ? ot->get<std::string>() : "";
      if (otype == "stream") {
        const json* text = member(o, "text");
        const std::string t = text ? json_text_value(*text) : "";
        if (!blank(t)) nodes.push_back(plain_code_block_node(t));
      } else if (otype == "execute_result" || otype == "display_data") {
        const json* data = member(o, "data");
        if (!data || !data->is_object()) continue;
        // An output offers the same result in several forms, and one is written: Markdown, then
        // HTML, then PNG, then plain text. A form that is blank or does not decode falls through
        // to the next, and each continue moves on to the next output.
        if (const json* md = member(*data, "text/markdown")) {
          const std::string t = json_text_value(*md);
          if (!blank(t)) {
            append_markdown(nodes, t);
            continue;
          }
        }
        if (const json* html = member(*data, "text/html")) {
          const std::string t = json_text_value(*html);
          if (!blank(t)) {
            append_markdown(nodes, pre_block_protect(t));
            continue;
          }
        }
        if (const json* png = member(*data, "image/png")) {
          std::string b64 = json_text_value(*png);
          std::erase_if(b64, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
          if (auto decoded = base64_text_decode(b64)) {
            std::string name = fmt::format("images/cell-{}-{}.png", ci, oi);
            // The node has to be made before the name is moved into the asset.
            nodes.push_back(kiv::md::paragraph({image_node(name, "")}));
            out.assets.push_back({std::move(name), std::move(*decoded)});
            continue;
          }
        }
        if (const json* plain = member(*data, "text/plain")) {
          const std::string t = json_text_value(*plain);
          if (!blank(t)) nodes.push_back(plain_code_block_node(t));
        }
      } else if (otype == "error") {
        const json* tb = member(o, "traceback");
        std::string t;
        if (tb && tb->is_array()) {
          bool first = true;
          for (const auto& line : *tb) {
            if (!line.is_string()) continue;
            // Traceback lines are joined with line ends, unlike source texts. The flag, rather
            // than the loop position, keeps a skipped first item from leaving an empty line.
            if (!first) t += '\n';
            t += line.get<std::string>();
            first = false;
          }
        }
        if (!blank(t)) nodes.push_back(plain_code_block_node(strip_ansi(t)));
      }
    }
  }
  // Reached when there are cells but none gave a node, such as a lone code cell with blank source
  // and no outputs.
  if (nodes.empty()) throw document_error("ipynb 无可转换内容");
  out.markdown = doc_nodes_render(std::move(nodes));
  return out;
}

}  // namespace varo
