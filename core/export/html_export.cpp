/*
 * Turns Markdown into two kinds of HTML: a complete page with heading anchors, an optional
 * contents list and the caller's CSS, and a WeChat article section styled through inline
 * declarations. Both paths split off the front matter, convert wiki embeds, parse the body into
 * one event list and pass it to the same renderer, which adds the footnotes and collects notices.
 * The page path has to settle its heading ids before rendering. Styling moves from a palette to 15
 * colours to 21 declarations, and array position alone ties these stages together.
 */
#include "core/export/html_export.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/export/images.h"
#include "core/items/front_matter.h"

namespace varo::exporting {

namespace {

using kiv::html::Event;
using kiv::html::Tag;

// An empty string is blank too, since the search then finds nothing either.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// One entry per top-level image: (stands alone in its paragraph, has alt).
std::vector<kiv::html::FigurePlanEntry> image_flags(const Events& events) {
  // The entries stand in the order in which top-level images start. The figure flag is decided
  // when the paragraph ends, because later content can still rule it out.
  std::vector<kiv::html::FigurePlanEntry> q;
  int depth = 0;
  // An image outside a paragraph gets an entry, but its figure flag stays false because the state
  // never leaves outside.
  enum { outside, inside, inside_image } state = outside;
  int count = 0;
  bool other = false;
  size_t first = 0;
  for (const auto& e : events) {
    if (e.kind == Event::Start && e.tag == Tag::image) {
      // Depth is above zero while inside an image. An image nested in another's alt text adds no
      // entry of its own, and its text counts towards the outer image's caption.
      if (depth == 0) {
        q.push_back({false, false});
        if (state != outside) {
          if (++count == 1) first = q.size() - 1;
          state = inside_image;
        }
      }
      ++depth;
      continue;
    }
    if (e.kind == Event::End && e.tag == Tag::image) {
      // The clamp keeps an unmatched end event from driving the depth negative, which would make
      // the next image look nested or hide its entry.
      depth = std::max(0, depth - 1);
      continue;
    }
    if (depth > 0) {
      // Alt text arrives as text or code events between the image's start and end. One non-blank
      // piece is enough.
      if ((e.kind == Event::Text || e.kind == Event::Code) && !blank(e.text) && !q.empty())
        q.back().caption = true;
      continue;
    }
    if (e.kind == Event::Start && e.tag == Tag::paragraph) {
      state = inside;
      count = 0;
      other = false;
    } else if (e.kind == Event::End && e.tag == Tag::paragraph) {
      // Two images in one paragraph bring count to 2, so neither becomes a figure. One image with
      // only blanks or line breaks around it does, and first is its index in q.
      if (state == inside_image && count == 1 && !other) q[first].figure = true;
      state = outside;
    } else if (state != outside) {
      if (e.kind == Event::Text) {
        if (!blank(e.text)) other = true;
      } else if (e.kind == Event::SoftBreak || e.kind == Event::HardBreak) {
      } else if (e.kind != Event::End) {
        // A start event lands here as well, so an image wrapped in a link or in emphasis does not
        // stand alone. End events are passed over because their start has already set the flag.
        other = true;
      }
    }
  }
  return q;
}

}  // namespace

RenderResult kiv_html_render(const Events& events, const std::optional<kiv::html::HtmlTheme>& theme,
                             const std::optional<std::string>& base, bool strict) {
  RenderResult r;
  std::set<std::string> labels;
  // The label set is complete before the first event is written, so it also holds definitions that
  // come after their references.
  for (const auto& e : events)
    if (e.kind == Event::Start && e.tag == Tag::footnote_definition) labels.insert(e.text);
  std::string b = base.value_or(".");
  kiv::html::HtmlWriter w(
      theme, image_flags(events), labels,
      [b, strict](const std::string& ref) { return kiv::html::resolve_image_src(ref, b, strict); },
      [&r](const kiv::html::RawHtmlWarning& x) {
        // The callback writes into r while events are being written, so r has to outlive the
        // writer. The warning's code fills both the detail and the code field.
        r.notices.push_back({x.snippet, x.message, x.code, x.code});
      });
  for (const auto& e : events) w.write(e);
  std::string html = w.output();
  while (!html.empty() && std::isspace(static_cast<unsigned char>(html.back()))) html.pop_back();
  // Trimming first leaves exactly one newline at the end, so an empty document gives a single
  // newline.
  html += "\n";
  auto notes = w.footnotes();
  if (!notes.empty()) {
    html +=
        theme ? "<section style=\"" + theme->footer + "margin-left:16px;margin-right:16px;\">" : "<footer>";
    html += "\n" + w.open_tag("ol") + "\n";
    for (const auto& [n, def] : notes) {
      // In the plain form note 2 gets the id fn-2 and a link back to fnref-2. The themed form has
      // neither the id nor the back link.
      std::string open = theme ? w.open_tag("li") : "<li id=\"fn-" + std::to_string(n) + "\">";
      std::string back = theme ? "" : " <a href=\"#fnref-" + std::to_string(n) + "\">↩</a>";
      std::string content = def;
      while (!content.empty() && std::isspace(static_cast<unsigned char>(content.back()))) content.pop_back();
      // The back link goes inside a closing paragraph so that it stays on the note's last line.
      // The length test comes first because the subtraction is unsigned and would wrap on short
      // content.
      if (content.size() >= 4 && content.compare(content.size() - 4, 4, "</p>") == 0)
        content.insert(content.size() - 4, back);
      else
        content += back;
      html += open + content + "</li>\n";
    }
    html += "</ol>\n";
    html += theme ? "</section>\n" : "</footer>\n";
  }
  r.html = std::move(html);
  return r;
}

RenderResult md2html_render(const Md2HtmlJob& job) {
  // The order from here to the rendering matters: embeds become ordinary images before parsing,
  // footnote ids are reserved before headings get theirs, and links are adjusted once the ids are
  // known.
  auto doc = items::front_matter_read(job.text);
  std::string body = wiki_embeds_convert(doc.body);
  ParseOptions po;
  po.heading_attributes = true;
  Events events = md_events(body, po);
  AnchorTables t;
  // A set counts each label once however often it is referenced. With two distinct labels, fn-1,
  // fn-2, fnref-1 and fnref-2 are reserved, which keeps headings from claiming the footnote
  // anchors.
  std::set<std::string> refs;
  for (const auto& e : events)
    if (e.kind == Event::FootnoteReference) refs.insert(e.text);
  for (size_t n = 1; n <= refs.size(); ++n) {
    heading_id_reserve(t, "fn-" + std::to_string(n));
    heading_id_reserve(t, "fnref-" + std::to_string(n));
  }
  auto entries = heading_ids_assign(events, t);
  explicit_id_links_fix(t, events);
  RenderResult r = kiv_html_render(events, std::nullopt, job.base, job.server_export);
  // A depth given by the caller switches the contents list on even when toc is false.
  bool toc_on = job.toc || job.depth.first;
  std::string toc;
  if (toc_on) {
    auto visible = toc_entries_visible(entries, job.depth);
    if (!visible.empty()) {
      toc = "<nav class=\"toc\">\n";
      // Holds the heading levels of the lists now open, strictly increasing from bottom to top.
      // For levels 2, 3, 3, 2 it goes [2], [2,3], [2,3], [2]. A jump from 2 to 4 opens one list,
      // not two.
      std::vector<int> stack;
      for (const auto& e : visible) {
        while (!stack.empty() && stack.back() > e.level) {
          stack.pop_back();
          toc += "</li>\n</ul>\n";
        }
        if (!stack.empty() && stack.back() == e.level) {
          toc += "</li>\n";
        } else {
          toc += "<ul>\n";
          stack.push_back(e.level);
        }
        // The item is left open so that a deeper list can nest inside it. The next entry, or the
        // loop after this one, closes it.
        toc += "<li><a href=\"#" + html_escape(e.id) + "\">" + html_escape(e.text) + "</a>";
      }
      // What remains on the stack is one open item and one open list per level, so one pair of
      // closing tags is due for each.
      for (size_t i = 0; i < stack.size(); ++i) toc += "</li>\n</ul>\n";
      toc += "</nav>\n";
    }
  }
  std::string title = html_escape(items::front_matter_str(doc, "title").value_or("varo 导出文档"));
  std::string style;
  // CSS sits in the page as raw text, where HTML escaping would not be undone by a browser, so it
  // goes through its own treatment instead of html_escape.
  if (job.css) style = "<style>\n" + style_close_defuse(*job.css) + "\n</style>\n";
  r.html =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
      "<meta name=\"generator\" content=\"varo tools md2html\">\n<title>" +
      title + "</title>\n" + style + "</head>\n<body>\n" + toc + r.html + "</body>\n</html>\n";
  return r;
}

// ---- palettes ----

ExportTheme theme_default() {
  // Slots as wechat_style_from_theme uses them: 0 body text, 1 h1 and h2, 2 h3 and h4, 3 the line
  // under h2, 4 the quote bar, 5 quote text, 6 code background, 7 inline code text, 8 links, 9
  // strong, 10 emphasis, 11 deleted text, 12 rules, 13 table borders, 14 table head background.
  return {"#333",    "#1a1a1a", "#333", "#eee", "#dcdcdc", "#666",    "#f5f5f5", "#c7254e",
          "#1a73e8", "#1a1a1a", "#555", "#999", "#dcdcdc", "#dcdcdc", "#f9f9f9"};
}

void theme_colour_apply(ExportTheme& t, const std::string& c) {
  // Recolours headings, the h2 line, the quote bar, links and strong text. Body text, code and
  // tables keep their colours.
  for (int i : {1, 2, 3, 4, 8, 9}) t[i] = c;
}

ExportTheme theme_from_palette(const Palette& p) {
  ExportTheme t = theme_default();
  if (p.slug == "mohei") return t;
  theme_colour_apply(t, p.text);
  // The accent has to follow the call above, which also writes slots 3 and 4 and would otherwise
  // overwrite it.
  t[3] = p.accent;
  t[4] = p.accent;
  return t;
}

WechatStyle wechat_style_from_theme(const ExportTheme& t) {
  // The order must match WechatStyle and kElements. Leaving out a string would still compile,
  // shifting the later elements and leaving the last one empty.
  return {
      "font-size:16px;color:" + t[0] +
          ";line-height:1.75;font-family:-apple-system,PingFang SC,Microsoft YaHei,sans-serif;",
      "font-size:24px;font-weight:bold;color:" + t[1] + ";margin:1.5em 0 0.6em;line-height:1.4;",
      "font-size:20px;font-weight:bold;color:" + t[1] +
          ";margin:1.5em 0 0.5em;padding-bottom:6px;border-bottom:1px solid " + t[3] + ";line-height:1.4;",
      "font-size:18px;font-weight:bold;color:" + t[2] + ";margin:1.3em 0 0.4em;line-height:1.4;",
      "font-size:16px;font-weight:bold;color:" + t[2] + ";margin:1.2em 0 0.4em;line-height:1.4;",
      "margin:0 0 1em;line-height:1.75;",
      "padding-left:1.5em;margin:0 0 1em;",
      "padding-left:1.5em;margin:0 0 1em;",
      "margin:0.3em 0;line-height:1.75;",
      "border-left:4px solid " + t[4] + ";padding-left:1em;color:" + t[5] +
          ";margin:1em 0;font-style:normal;",
      "background:" + t[6] +
          ";padding:1em;border-radius:6px;overflow-x:auto;margin:1em "
          "0;font-size:14px;line-height:1.5;font-family:"
          "SFMono-Regular,Consolas,Liberation Mono,Menlo,monospace;",
      "background:" + t[6] +
          ";padding:0.1em "
          "0.4em;border-radius:3px;font-size:90%;font-family:SFMono-Regular,Consolas,monospace;color:" +
          t[7] + ";",
      "color:" + t[8] + ";text-decoration:none;",
      "font-weight:bold;color:" + t[9] + ";",
      "font-style:italic;color:" + t[10] + ";",
      "text-decoration:line-through;color:" + t[11] + ";",
      "border:none;border-top:1px solid " + t[12] + ";margin:2em 0;",
      "border-collapse:collapse;margin:1em 0;width:100%;font-size:14px;",
      "border:1px solid " + t[13] + ";padding:0.5em 1em;background:" + t[14] +
          ";font-weight:bold;text-align:left;",
      "border:1px solid " + t[13] + ";padding:0.5em 1em;",
      "max-width:100%;height:auto;display:block;margin:1em auto;",
  };
}

RenderResult md2wechat_render(const Md2WechatJob& job) {
  auto doc = items::front_matter_read(job.text);
  std::string body = wiki_embeds_convert(doc.body);
  Events events = md_events(body);
  const auto& s = job.style;
  // The indices follow WechatStyle's element order. Entry 0, the body style, is kept for the
  // section wrapped around the result at the end.
  kiv::html::HtmlTheme th;
  th.section = "";
  th.h1 = s[1];
  th.h2 = s[2];
  th.h3 = s[3];
  th.h4 = s[4];
  th.p = s[5];
  th.ul = s[6];
  th.li = s[8];
  th.blockquote = s[9];
  th.pre = s[10];
  th.code = s[11];
  th.a = s[12];
  th.strong = s[13];
  th.em = s[14];
  th.del = s[15];
  th.hr = s[16];
  th.table = s[17];
  th.th = s[18];
  th.td = s[19];
  // The styles for figure, caption, footnote mark, footer and aside are fixed here, as WechatStyle
  // has no slot for them and a saved configuration cannot change them.
  th.figure = "margin:1em 0;";
  th.img = s[20];
  th.figcaption = "font-size:14px;color:#888;text-align:center;margin:0.5em 0 0;";
  th.sup = "font-size:75%;color:#888;";
  th.footer = "font-size:14px;color:#666;margin-top:1em;border-top:1px dashed #ddd;padding-top:0.5em;";
  th.aside = "color:#888;";
  RenderResult r = kiv_html_render(events, th, job.base, job.server_export);
  std::string inner = r.html;
  while (!inner.empty() && std::isspace(static_cast<unsigned char>(inner.back()))) inner.pop_back();
  r.html = "<section style=\"" + s[0] + "\">" + inner + "</section>\n";
  return r;
}

std::string wechat_document(const std::string& section) {
  // The section is inserted as it is, without escaping, so it has to be finished HTML such as
  // md2wechat_render returns.
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n</head>\n<body>\n" +
         section + "</body>\n</html>\n";
}

WechatStyle wechat_style_from_config(std::string_view json_text) {
  // Builds the error and leaves the throwing to the caller, so the rejections below share one
  // prefix.
  auto bad = [](const std::string& why) { return Error("公众号样式配置不能用：" + why); };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(json_text);
  } catch (const std::exception& e) {
    throw bad(e.what());
  }
  if (!j.is_object()) throw bad("不是 JSON 对象");
  static const char* kElements[] = {"body", "h1",  "h2",         "h3",    "h4",   "p",  "ul",
                                    "ol",   "li",  "blockquote", "pre",   "code", "a",  "strong",
                                    "em",   "del", "hr",         "table", "th",   "td", "img"};
  // Refusing unknown keys makes a misspelt setting show up as an error instead of having no
  // effect.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "theme" && it.key() != "color" && it.key() != "styles")
      throw bad("不认识的键「" + it.key() + "」（可用 theme、color、styles）");
  const Palette* p = &palette_default();
  if (j.contains("theme")) {
    if (!j["theme"].is_string()) throw bad("theme 要写色系名");
    p = palette_find(j["theme"].get<std::string>());
    if (!p) throw bad("没有叫「" + j["theme"].get<std::string>() + "」的色系");
  }
  // The layers go on from general to specific: palette, then main colour, then single elements. A
  // colour therefore also replaces the palette's accent in slots 3 and 4.
  ExportTheme theme = theme_from_palette(*p);
  if (j.contains("color")) {
    const auto& c = j["color"];
    // A value that is not a string becomes empty and fails the length test, so v[0] is not read.
    // Lengths 4 and 7 are the hash sign plus 3 or 6 digits.
    std::string v = c.is_string() ? c.get<std::string>() : "";
    bool hex = (v.size() == 4 || v.size() == 7) && v[0] == '#' &&
               std::all_of(v.begin() + 1, v.end(),
                           [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
    if (!hex) throw bad("color 要写成 #rrggbb");
    theme_colour_apply(theme, v);
  }
  WechatStyle style = wechat_style_from_theme(theme);
  if (j.contains("styles")) {
    if (!j["styles"].is_object()) throw bad("styles 要是对象（元素名 → CSS 声明）");
    for (auto it = j["styles"].begin(); it != j["styles"].end(); ++it) {
      auto at = std::find_if(std::begin(kElements), std::end(kElements),
                             [&](const char* e) { return it.key() == e; });
      if (at == std::end(kElements)) throw bad("styles 里不认识的元素「" + it.key() + "」");
      if (!it.value().is_string()) throw bad("styles." + it.key() + " 要写 CSS 声明文本");
      std::string css = it.value().get<std::string>();
      // The declarations go into style attributes: nothing may close them.
      if (css.find_first_of("\"<>") != std::string::npos)
        throw bad("styles." + it.key() + " 里不能有 \" < >");
      // The position in kElements is the index into the style. The text replaces the element's
      // declarations as a whole: an h2 entry with just a colour loses the built-in size, margin
      // and underline.
      style[static_cast<size_t>(at - std::begin(kElements))] = css;
    }
  }
  return style;
}

}  // namespace varo::exporting
