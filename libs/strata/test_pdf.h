// Small hand-written PDFs for the tests: pages of content-stream text in the
// standard Helvetica fonts, link annotations, an optional outline, and a
// classic cross-reference table with correct offsets.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace strata::testing {

struct TestLink {
  float x0, y0, x1, y1;  // PDF user space
  std::string uri;
  std::string border = "/Border [0 0 0]";  // the annotation's border entries, as written
};

struct TestPage {
  std::string content;  // content stream; fonts /F1 Helvetica, /F2 Helvetica-Bold, /F3 (code 1 = fi)
  float width = 612, height = 792;
  int rotate = 0;
  std::vector<TestLink> links;
  std::string extra_fonts;  // more entries of the page's font dictionary, e.g. "/F9 << ... >>"
  // Further objects the fonts refer to; "@k" in extra_fonts and in these
  // bodies stands for a reference to the k-th of them (k < 10).
  std::vector<std::string> objects;
};

struct TestOutline {
  std::string title;
  int page = 0;  // 0-based
};

// Text drawing helper: "BT /F1 12 Tf 72 700 Td (Hello) Tj ET".
inline std::string text_at(const std::string& font, float size, float x, float y, const std::string& text) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "BT /%s %g Tf %g %g Td (", font.c_str(), size, x, y);
  std::string s = buf;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') s += '\\';
    s += c;
  }
  return s + ") Tj ET\n";
}

inline std::string make_pdf(const std::vector<TestPage>& pages, const std::vector<TestOutline>& outline = {},
                            bool short_generations = false) {
  std::vector<std::string> objs;  // objs[i] is object i+1
  auto add = [&](std::string body) {
    objs.push_back(std::move(body));
    return int(objs.size());
  };
  int catalog = add("");
  int pages_obj = add("");
  int f1 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  int f2 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  // A font whose code 1 is the "fi" glyph and that has no Unicode map.
  int f3 = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /fi] >> >>");
  std::vector<int> page_ids;
  for (const auto& p : pages) {
    int first_extra = int(objs.size()) + 1;
    auto refs = [&](std::string text) {
      for (size_t k = 0; k < p.objects.size() && k < 10; ++k) {
        std::string key = "@" + std::to_string(k), ref = std::to_string(first_extra + int(k)) + " 0 R";
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), ref);
      }
      return text;
    };
    for (const auto& o : p.objects) objs.push_back(refs(o));
    int content =
        add("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
    std::string annots;
    for (const auto& l : p.links) {
      char rect[128];
      std::snprintf(rect, sizeof rect, "[%g %g %g %g]", l.x0, l.y0, l.x1, l.y1);
      int a = add(std::string("<< /Type /Annot /Subtype /Link /Rect ") + rect + " " + l.border +
                  " /A << /S /URI /URI (" + l.uri + ") >> >>");
      annots += std::to_string(a) + " 0 R ";
    }
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", p.width, p.height);
    std::string body = "<< /Type /Page /Parent " + std::to_string(pages_obj) + " 0 R /MediaBox " + box +
                       " /Resources << /Font << /F1 " + std::to_string(f1) + " 0 R /F2 " +
                       std::to_string(f2) + " 0 R /F3 " + std::to_string(f3) + " 0 R " + refs(p.extra_fonts) +
                       " >> >> /Contents " + std::to_string(content) + " 0 R";
    if (p.rotate) body += " /Rotate " + std::to_string(p.rotate);
    if (!annots.empty()) body += " /Annots [" + annots + "]";
    page_ids.push_back(add(body + " >>"));
  }
  std::string kids;
  for (int id : page_ids) kids += std::to_string(id) + " 0 R ";
  objs[pages_obj - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string cat = "<< /Type /Catalog /Pages " + std::to_string(pages_obj) + " 0 R";
  if (!outline.empty()) {
    int root = add("");
    std::vector<int> ids;
    for (size_t i = 0; i < outline.size(); ++i) ids.push_back(add(""));
    for (size_t i = 0; i < outline.size(); ++i) {
      std::string b = "<< /Title (" + outline[i].title + ") /Parent " + std::to_string(root) +
                      " 0 R /Dest [" + std::to_string(page_ids[outline[i].page]) + " 0 R /XYZ 0 700 0]";
      if (i > 0) b += " /Prev " + std::to_string(ids[i - 1]) + " 0 R";
      if (i + 1 < ids.size()) b += " /Next " + std::to_string(ids[i + 1]) + " 0 R";
      objs[ids[i] - 1] = b + " >>";
    }
    objs[root - 1] = "<< /Type /Outlines /First " + std::to_string(ids.front()) + " 0 R /Last " +
                     std::to_string(ids.back()) + " 0 R /Count " + std::to_string(ids.size()) + " >>";
    cat += " /Outlines " + std::to_string(root) + " 0 R";
  }
  objs[catalog - 1] = cat + " >>";

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n";
  out += short_generations ? "0000000000 65535 f \n" : "0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    if (short_generations)
      std::snprintf(line, sizeof line, "%010zu 0 n\r\n", off);
    else
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root " + std::to_string(catalog) +
         " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A page whose text layer holds four full lines: enough text that no
// recognition is needed for it.
inline TestPage text_layer_page() {
  TestPage p;
  for (int l = 0; l < 4; ++l)
    p.content +=
        text_at("F1", 11, 72, 700 - 14 * l, "This page carries a full line of its own text layer here.");
  return p;
}

}  // namespace strata::testing
