#include "core/web/index_parse.h"

#include <re2/re2.h>
#include <spdlog/spdlog.h>
#include <pugixml.hpp>

#include <functional>
#include <set>

#include "core/web/page_html.h"

namespace varo {

namespace {

const re2::RE2& md_link() {
  static const re2::RE2 re(R"(\[([^\]]+)\]\(([^)]+)\))");
  return re;
}
const re2::RE2& url_line() {
  static const re2::RE2 re(R"((?m)^(https?://\S+))");
  return re;
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The parsed tree walked as the events a pull reader gives: start tags,
// text, CDATA and end tags in document order. What was parsed before a
// malformed part is walked as well; `stop` ends the walk.
struct XmlEvents {
  std::function<void(const pugi::xml_node&)> start;
  std::function<void(std::string_view)> text;
  std::function<void(std::string_view)> cdata;
  std::function<void(const pugi::xml_node&)> end;
  std::function<bool()> stop;
};

void walk(const pugi::xml_node& node, const XmlEvents& ev, const std::set<pugi::xml_node>& unclosed) {
  for (pugi::xml_node n = node.first_child(); n && !ev.stop(); n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        ev.start(n);
        walk(n, ev, unclosed);
        // An element the malformed part broke off has no end tag.
        if (!ev.stop() && !unclosed.count(n)) ev.end(n);
        break;
      case pugi::node_pcdata:
        ev.text(n.value());
        break;
      case pugi::node_cdata:
        ev.cdata(n.value());
        break;
      default:
        break;
    }
  }
}

void parse_events(std::string_view text, const XmlEvents& ev) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  std::set<pugi::xml_node> unclosed;
  if (!r) {
    spdlog::debug("XML 解析中止: {}", r.description());
    // The elements open where reading broke off: the last one parsed and
    // its ancestors.
    for (pugi::xml_node n = doc.last_child(); n; n = n.last_child())
      if (n.type() == pugi::node_element) unclosed.insert(n);
  }
  walk(doc, ev, unclosed);
}

}  // namespace

std::vector<DiscoveredPage> llms_links_parse(std::string_view text) {
  std::set<std::string> seen;
  std::vector<DiscoveredPage> out;
  re2::StringPiece in(text.data(), text.size());
  std::string title, target;
  while (re2::RE2::FindAndConsume(&in, md_link(), &title, &target)) {
    const std::string url(html_trim(target));
    if (url.rfind("http", 0) != 0 || !seen.insert(url).second) continue;
    out.push_back({url, std::string(html_trim(title)), std::nullopt});
  }
  re2::StringPiece lines(text.data(), text.size());
  std::string line;
  while (re2::RE2::FindAndConsume(&lines, url_line(), &line))
    if (seen.insert(line).second) out.push_back({line, std::nullopt, std::nullopt});
  return out;
}

std::string_view xml_skip_prolog(std::string_view t) {
  auto skip_ws = [&] {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
      t.remove_prefix(1);
  };
  skip_ws();
  if (t.starts_with("<?"))
    if (const auto end = t.find("?>"); end != std::string_view::npos) {
      t.remove_prefix(end + 2);
      skip_ws();
    }
  while (t.starts_with("<!--")) {
    const auto end = t.find("-->");
    if (end == std::string_view::npos) return t;
    t.remove_prefix(end + 3);
    skip_ws();
  }
  return t;
}

std::vector<DiscoveredPage> feed_entries_parse(std::string_view text, std::size_t limit) {
  std::vector<DiscoveredPage> out;
  enum class Field { None, Title, Link, Encoded, Content, Description };
  std::string title, link, content;
  bool inside = false;
  Field field = Field::None;
  XmlEvents ev;
  ev.stop = [&] { return out.size() >= limit; };
  ev.start = [&](const pugi::xml_node& n) {
    const std::string_view name = local_name(n.name());
    if (name == "item" || name == "entry") {
      title.clear();
      link.clear();
      content.clear();
      inside = true;
      return;
    }
    if (!inside) return;
    if (name == "link") {
      if (const pugi::xml_attribute href = n.attribute("href"); href && link.empty()) link = href.value();
      field = Field::Link;
      return;
    }
    field = name == "title"         ? Field::Title
            : name == "encoded"     ? Field::Encoded
            : name == "content"     ? Field::Content
            : name == "description" ? Field::Description
                                    : Field::None;
  };
  ev.text = [&](std::string_view piece) {
    if (!inside) return;
    switch (field) {
      case Field::Title:
        title += piece;
        break;
      case Field::Link:
        if (link.empty()) link = std::string(html_trim(piece));
        break;
      case Field::Encoded:
      case Field::Content:
        content += piece;
        break;
      case Field::Description:
        if (content.empty()) content += piece;
        break;
      case Field::None:
        break;
    }
  };
  ev.cdata = [&](std::string_view piece) {
    if (!inside) return;
    if (field == Field::Encoded || field == Field::Content ||
        (field == Field::Description && content.empty()))
      content += piece;
  };
  ev.end = [&](const pugi::xml_node& n) {
    field = Field::None;
    const std::string_view name = local_name(n.name());
    if (name != "item" && name != "entry") return;
    if (!link.empty())
      out.push_back({link, title.empty() ? std::nullopt : std::optional(title),
                     html_trim(content).empty() ? std::nullopt : std::optional(content)});
    inside = false;
  };
  parse_events(text, ev);
  return out;
}

std::vector<std::string> sitemap_loc_extract(std::string_view text, std::string_view element,
                                             std::size_t limit) {
  std::vector<std::string> out;
  bool record = false, loc = false;
  std::string buffer;
  XmlEvents ev;
  ev.stop = [&] { return out.size() >= limit; };
  ev.start = [&](const pugi::xml_node& n) {
    const std::string_view name = local_name(n.name());
    if (name == element) {
      record = true;
      buffer.clear();
    } else if (record && name == "loc") {
      loc = true;
    }
  };
  ev.text = [&](std::string_view piece) {
    if (record && loc) buffer += piece;
  };
  ev.cdata = [](std::string_view) {};
  ev.end = [&](const pugi::xml_node& n) {
    const std::string_view name = local_name(n.name());
    if (name == "loc") loc = false;
    if (name == element && record) {
      const std::string_view t = html_trim(buffer);
      if (!t.empty()) out.emplace_back(t);
      record = false;
    }
  };
  parse_events(text, ev);
  return out;
}

}  // namespace varo
