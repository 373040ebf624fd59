// The PDF side of merge and split, over qpdf's object model: pages copied
// into a fresh document keep what they reach and nothing else.

// The current (non-deprecated) qpdf pointer API.
#define POINTERHOLDER_TRANSITION 4

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <map>
#include <memory>
#include <set>

#include "core/error/error.h"
#include "core/export/merge_split.h"
#include "core/pdf/qpdf_open.h"
#include "core/items/text_util.h"

namespace varo::exporting {

namespace fs = std::filesystem;

std::optional<std::string> pdf_text_string(std::string_view bytes) {
  bool be = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
            static_cast<unsigned char>(bytes[1]) == 0xFF;
  bool le = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (!be && !le) return QUtil::pdf_doc_to_utf8(std::string(bytes));
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](size_t i) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(be ? (a << 8 | b) : (b << 8 | a));
  };
  std::string out;
  for (size_t i = 2; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      char32_t lo = unit(i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    items::utf8_append(out, u);
  }
  return out;
}

namespace {

std::string write_bytes(QPDF& pdf, const std::vector<std::string>& versions) {
  try {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.setMinimumPDFVersion("1.5");
    for (const auto& v : versions) w.setMinimumPDFVersion(v);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception& e) {
    throw Error(fmt::format("写出 PDF 失败：{}", e.what()));
  }
}

// The 1-based page an outline entry points at; 0 when none. Named
// destinations are looked up in the old /Dests dictionary and the /Dests
// name tree; a destination may be a dictionary holding its array under /D.
std::uint32_t outline_page(QPDF& pdf, QPDFObjectHandle item,
                           const std::map<QPDFObjGen, std::uint32_t>& pages) {
  try {
    QPDFObjectHandle d = item.getKey("/Dest");
    if (d.isNull()) {
      QPDFObjectHandle action = item.getKey("/A");
      if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) d = action.getKey("/D");
    }
    QPDFObjectHandle root = pdf.getRoot();
    if (d.isName()) {
      QPDFObjectHandle dests = root.getKey("/Dests");
      d = dests.isDictionary() ? dests.getKey(d.getName()) : QPDFObjectHandle::newNull();
    } else if (d.isString()) {
      QPDFObjectHandle names = root.getKey("/Names");
      QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
      QPDFObjectHandle found;
      if (tree.isDictionary() &&
          QPDFNameTreeObjectHelper(tree, pdf, false).findObject(d.getUTF8Value(), found))
        d = found;
      else
        d = QPDFObjectHandle::newNull();
    }
    if (d.isDictionary()) d = d.getKey("/D");
    if (!d.isArray() || d.getArrayNItems() < 1) return 0;
    QPDFObjectHandle target = d.getArrayItem(0);
    if (target.isIndirect()) {
      auto it = pages.find(target.getObjGen());
      return it == pages.end() ? 0 : it->second;
    }
    if (target.isInteger() && target.getIntValue() >= 0 && target.getIntValue() < 0xFFFFFFFFLL)
      return static_cast<std::uint32_t>(target.getIntValue() + 1);
  } catch (const std::exception&) {
  }
  return 0;
}

// Every outline entry once, depth first, in document order; links that run
// back to an entry already seen (damaged files) end that branch.
std::vector<Bookmark> read_outline(QPDF& pdf, const std::map<QPDFObjGen, std::uint32_t>& pages) {
  std::vector<Bookmark> out;
  QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
  if (!outlines.isDictionary()) return out;
  std::set<QPDFObjGen> seen;
  struct Pending {
    QPDFObjectHandle item;
    int depth;
  };
  std::vector<Pending> stack = {{outlines.getKey("/First"), 0}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    QPDFObjectHandle item = p.item;
    if (!item.isDictionary() || (item.isIndirect() && !seen.insert(item.getObjGen()).second)) continue;
    Bookmark b;
    b.depth = p.depth;
    b.page = outline_page(pdf, item, pages);
    QPDFObjectHandle t = item.getKey("/Title");
    if (t.isString()) b.title = pdf_text_string(t.getStringValue());
    out.push_back(std::move(b));
    // The next sibling waits under the first child.
    stack.push_back({item.getKey("/Next"), p.depth});
    stack.push_back({item.getKey("/First"), p.depth + 1});
  }
  return out;
}

}  // namespace

std::vector<SplitPart> split_pdf(const fs::path& input, const PdfSplitRequest& request) {
  auto src = qpdf_open(input);
  if (src->isEncrypted()) tool_fail("encrypted", "该 PDF 已加密，暂不支持拆分");
  QPDFPageDocumentHelper dh(*src);
  std::vector<QPDFPageObjectHelper> pages;
  try {
    dh.pushInheritedAttributesToPage();
    pages = dh.getAllPages();
  } catch (const std::exception& e) {
    throw Error(fmt::format("加载 PDF {} 失败：{}", input.string(), e.what()));
  }
  if (pages.empty()) tool_fail("split_pdf_empty", "该 PDF 没有可拆分的页面");
  auto count = static_cast<std::uint32_t>(pages.size());
  std::vector<TitledRange> ranges;
  switch (request.mode) {
    case PdfSplitMode::Ranges:
      for (const auto& r : request.ranges) {
        if (r.second > count)
          tool_fail("split_bad_pages",
                    fmt::format("页码范围 {}-{} 超出 PDF 总页数（共 {} 页）", r.first, r.second, count));
        ranges.push_back({r, ""});
      }
      break;
    case PdfSplitMode::Every:
      for (const auto& r : every_n_ranges(count, request.every)) ranges.push_back({r, ""});
      break;
    case PdfSplitMode::Bookmarks: {
      std::map<QPDFObjGen, std::uint32_t> index;
      for (std::uint32_t i = 0; i < count; ++i) index[pages[i].getObjectHandle().getObjGen()] = i + 1;
      std::vector<Bookmark> marks;
      try {
        marks = read_outline(*src, index);
      } catch (const std::exception&) {
        marks.clear();
      }
      ranges = bookmark_ranges(marks, count);
      break;
    }
  }
  if (ranges.empty()) tool_fail("split_pdf_empty", "该 PDF 没有可拆分的页面");
  std::vector<SplitPart> parts;
  for (const auto& r : ranges) {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper odh(out);
    try {
      for (std::uint32_t p = r.pages.first; p <= r.pages.second; ++p) odh.addPage(pages[p - 1], false);
    } catch (const std::exception& e) {
      throw Error(fmt::format("写出 PDF 失败：{}", e.what()));
    }
    SplitPart part;
    part.content = write_bytes(out, {src->getPDFVersion()});
    if (request.mode == PdfSplitMode::Bookmarks) part.title = r.title;
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string merge_pdfs(const std::vector<fs::path>& inputs) {
  std::vector<std::unique_ptr<QPDF>> sources;  // alive until the merged one is written
  std::vector<std::string> versions;
  QPDF out;
  out.emptyPDF();
  QPDFPageDocumentHelper odh(out);
  size_t added = 0;
  for (const auto& path : inputs) {
    auto src = qpdf_open(path);
    if (src->isEncrypted()) throw Error(fmt::format("PDF {} 已加密，暂不支持合并", path.string()));
    try {
      QPDFPageDocumentHelper dh(*src);
      dh.pushInheritedAttributesToPage();
      for (auto& page : dh.getAllPages()) {
        odh.addPage(page, false);
        ++added;
      }
    } catch (const std::exception& e) {
      throw Error(fmt::format("加载 PDF {} 失败：{}", path.string(), e.what()));
    }
    versions.push_back(src->getPDFVersion());
    sources.push_back(std::move(src));
  }
  if (added == 0) throw Error("输入 PDF 没有任何页面");
  return write_bytes(out, versions);
}

}  // namespace varo::exporting
