#include "libs/strata/parser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "libs/strata/extract.h"
#include "libs/strata/pdfium/geometry.h"
#include "libs/strata/pdfium/library.h"
#include "libs/strata/text_helpers.h"
#include "libs/strata/xref_repair.h"

namespace strata {
namespace {

std::mutex& assembler_mutex() {
  static std::mutex m;
  return m;
}
MarkdownAssembler& assembler() {
  static MarkdownAssembler a;
  return a;
}

constexpr size_t kTargetPageLimit = 100000;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

std::optional<uint32_t> parse_u32(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return uint32_t(v);
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Strike-through: a thin horizontal rule across the middle of an item.
void mark_struck(PageText& page) {
  struct Rule {
    float y, x0, x1;
  };
  std::vector<Rule> rules;
  for (const auto& g : page.graphics) {
    if (auto* s = std::get_if<FilledShape>(&g)) {
      if (s->height <= 2 && s->width > s->height)
        rules.push_back({s->y + s->height / 2, s->x, s->x + s->width});
    } else if (auto* l = std::get_if<LineSegment>(&g)) {
      float dy = std::fabs(l->y1 - l->y0), dx = std::fabs(l->x1 - l->x0);
      if (dy <= 2 && dy < dx && l->stroke_width <= 2)
        rules.push_back({(l->y0 + l->y1) / 2, std::min(l->x0, l->x1), std::max(l->x0, l->x1)});
    }
  }
  for (auto& it : page.items) {
    if (!(it.width > 0 && it.height > 0) || trim(it.text).empty()) continue;
    for (const auto& r : rules) {
      float rel = r.y - it.y;
      if (rel < 0.2f * it.height || rel > 0.65f * it.height) continue;
      float cover = std::min(r.x1, it.x + it.width) - std::max(r.x0, it.x);
      if (cover >= 0.6f * it.width) {
        it.struck = 1;
        break;
      }
    }
  }
}

std::vector<PageLink> page_links(const PdfPage& page, const PageTransform& t) {
  const auto& api = pdfium();
  std::vector<PageLink> out;
  int pos = 0;
  FPDF_LINK link = nullptr;
  while (api.FPDFLink_Enumerate(page.get(), &pos, &link)) {
    FPDF_ACTION a = api.FPDFLink_GetAction(link);
    if (!a) continue;
    auto uri = byte_text(
        [&](void* b, unsigned long n) { return api.FPDFAction_GetURIPath(page.document(), a, b, n); });
    if (!uri || uri->empty()) continue;
    FS_RECTF r;
    if (!api.FPDFLink_GetAnnotRect(link, &r)) continue;
    auto d = t.apply_box(r.left, r.bottom, r.right, r.top);
    out.push_back({*uri, d[0], d[1], d[2], d[3]});
  }
  return out;
}

}  // namespace

void set_markdown_assembler(MarkdownAssembler a) {
  std::lock_guard<std::mutex> g(assembler_mutex());
  assembler() = std::move(a);
}

std::vector<uint32_t> parse_target_pages(const std::string& text) {
  std::vector<uint32_t> pages;
  auto fail = [](const std::string& m) { return StrataError::other("invalid --target-pages: " + m); };
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string piece = trim(text.substr(start, comma == std::string::npos ? text.npos : comma - start));
    auto dash = piece.find('-');
    if (dash != std::string::npos) {
      auto a = parse_u32(trim(piece.substr(0, dash)));
      auto b = parse_u32(trim(piece.substr(dash + 1)));
      if (!a || !b) throw fail("invalid page number: " + piece);
      if (*b < *a) throw fail("invalid range: " + std::to_string(*a) + "-" + std::to_string(*b));
      if (pages.size() + (uint64_t(*b) - *a + 1) > kTargetPageLimit)
        throw fail("too many target pages: " + std::to_string(*a) + "-" + std::to_string(*b) +
                   " exceeds the limit of " + std::to_string(kTargetPageLimit));
      for (uint64_t p = *a; p <= *b; ++p) pages.push_back(uint32_t(p));
    } else {
      auto n = parse_u32(piece);
      if (!n) throw fail("invalid page number: " + piece);
      if (pages.size() >= kTargetPageLimit)
        throw fail("too many target pages: exceeds the limit of " + std::to_string(kTargetPageLimit));
      pages.push_back(*n);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::string plain_page_text(const PageText& page) {
  std::vector<const TextItem*> items;
  for (const auto& it : page.items) items.push_back(&it);
  std::stable_sort(items.begin(), items.end(), [](const TextItem* a, const TextItem* b) {
    return a->y + a->height / 2 < b->y + b->height / 2;
  });
  std::vector<std::vector<const TextItem*>> lines;
  for (const TextItem* it : items) {
    float mid = it->y + it->height / 2;
    if (!lines.empty()) {
      const TextItem* ref = lines.back().front();
      if (std::fabs(mid - (ref->y + ref->height / 2)) < 0.5f * std::max(ref->height, 1.0f)) {
        lines.back().push_back(it);
        continue;
      }
    }
    lines.push_back({it});
  }
  std::string out;
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(),
                     [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
    std::string l;
    for (const TextItem* it : line) {
      if (!l.empty()) l += ' ';
      l += it->text;
    }
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

ParsedDocument strata_parse(ParseInput input, const ParseOptions& options) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto line = [&](const char* fmt, double ms, long long n = -1) {
    if (options.quiet) return;
    if (n >= 0)
      std::fprintf(stderr, fmt, ms, n);
    else
      std::fprintf(stderr, fmt, ms);
    std::fputc('\n', stderr);
  };

  // Only PDFs are read here; other inputs are converted by the caller.
  if (auto* p = std::get_if<std::filesystem::path>(&input.value)) {
    std::string ext = p->extension().string();
    for (auto& c : ext) c = char(std::tolower((unsigned char)c));
    if (ext != ".pdf") throw StrataError::conversion("not a PDF file: " + p->filename().string());
  } else {
    auto kind = sniff_extension(std::get<std::string>(input.value));
    if (kind.value_or("") != "pdf")
      throw StrataError::conversion("input is not a PDF (" + kind.value_or("bin") + ")");
  }
  std::optional<std::vector<uint32_t>> selection;
  if (options.target_pages) selection = parse_target_pages(*options.target_pages);
  if (options.ocr_enabled && !options.ocr_server_url)
    throw StrataError::other(
        "OCR enabled but no --ocr-server-url provided and tesseract feature is disabled");

  ParsedDocument out;
  {
    PdfiumLock lock = pdfium_load();
    std::string repaired;  // must outlive the document
    std::string mem;
    PdfDocument doc;
    try {
      if (auto* p = std::get_if<std::filesystem::path>(&input.value))
        doc = load_document(*p, options.password);
      else
        doc = load_mem_document(std::get<std::string>(input.value), options.password);
    } catch (const StrataError& e) {
      if (e.pdfium() != PdfiumError::InvalidFormat) throw;
      std::string_view data;
      if (auto* p = std::get_if<std::filesystem::path>(&input.value)) {
        std::error_code ec;
        auto size = std::filesystem::file_size(*p, ec);
        if (ec || size > kXrefRepairMaxBytes) throw;
        std::ifstream f(*p, std::ios::binary);
        mem.assign(std::istreambuf_iterator<char>(f), {});
        data = mem;
      } else {
        data = std::get<std::string>(input.value);
      }
      auto fixed = xref_repair(data);
      if (!fixed) throw;
      repaired = std::move(*fixed);
      doc = load_mem_document(repaired, options.password);
    }

    const auto& api = pdfium();
    outline(doc, api.FPDFBookmark_GetFirstChild(doc.get(), nullptr), 0, out.outline);
    out.outline.erase(std::remove_if(out.outline.begin(), out.outline.end(),
                                     [](const OutlineEntry& e) { return !e.has_page || e.title.empty(); }),
                      out.outline.end());
    int count = std::max(page_count(doc), 0);
    out.total_pages = uint64_t(count);
    std::set<uint32_t> chosen;
    if (selection) chosen.insert(selection->begin(), selection->end());
    uint64_t read = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t n = uint32_t(i + 1);
      if (selection && !chosen.count(n)) continue;
      if (read >= options.max_pages) break;
      if (options.cancel && options.cancel->load()) throw StrataError::pdf(PdfiumError::OperationFailed);
      PdfPage page = load_page(doc, i);
      PdfTextPage tp = load_text_page(page);
      FS_RECTF r{0, 0, 0, 0};
      api.FPDF_GetPageBoundingBox(page.get(), &r);
      PageTransform transform = page_transform(page);
      std::vector<PageLink> links;
      if (options.extract_links && options.output_format == 2) links = page_links(page, transform);
      PageText pt;
      pt.page_number = n;
      pt.width = page_width(page);
      pt.height = page_height(page);
      pt.items = extract_text_pages(page, tp, {r.left, r.top, r.right, r.bottom}, links, nullptr,
                                    options.extraction_switch);
      std::vector<PagePath> paths;
      int objects = api.FPDFPage_CountObjects(page.get());
      std::map<int32_t, std::array<float, 4>> mc_boxes;
      for (int k = 0; k < objects; ++k) {
        FPDF_PAGEOBJECT o = api.FPDFPage_GetObject(page.get(), k);
        if (!o) continue;
        collect_paths(o, kIdentity, transform, 0, paths);
        int mc = api.FPDFPageObj_GetMarkedContentID(o);
        float l, b, rr, t;
        if (mc >= 0 && api.FPDFPageObj_GetBounds(o, &l, &b, &rr, &t)) {
          auto d = transform.apply_box(l, b, rr, t);
          auto it = mc_boxes.find(mc);
          if (it == mc_boxes.end())
            mc_boxes[mc] = d;
          else
            it->second = {std::min(it->second[0], d[0]), std::min(it->second[1], d[1]),
                          std::max(it->second[2], d[2]), std::max(it->second[3], d[3])};
        }
      }
      pt.graphics = graphics_from_paths(paths);
      if (FPDF_STRUCTTREE tree = api.FPDF_StructTree_GetForPage(page.get())) {
        int kids = api.FPDF_StructTree_CountChildren(tree);
        for (int k = 0; k < kids; ++k)
          struct_elements(api.FPDF_StructTree_GetChildAtIndex(tree, k), 0, mc_boxes, pt.structure);
        api.FPDF_StructTree_Close(tree);
      }
      auto boxes = image_boxes(page, 0.9f);
      for (size_t k = 0; k < boxes.size(); ++k)
        pt.images.push_back({"p" + std::to_string(n) + "_" + std::to_string(k), boxes[k].x, boxes[k].y,
                             boxes[k].width, boxes[k].height, k});
      mark_struck(pt);
      out.pages.push_back(std::move(pt));
      ++read;
    }
  }
  line("[strata] extract: %.1fms (%lld pages)", ms_since(t0), (long long)out.pages.size());
  auto t1 = clock::now();
  line("[strata] ocr: %.1fms", ms_since(t1));
  auto t2 = clock::now();
  line("[strata] project: %.1fms", ms_since(t2));
  auto t3 = clock::now();

  MarkdownAssembler assemble;
  {
    std::lock_guard<std::mutex> g(assembler_mutex());
    assemble = assembler();
  }
  if (options.output_format == 2) {
    if (assemble) {
      out.page_markdown = assemble(out.pages, out.images, options.image_mode);
    } else {
      for (const auto& p : out.pages) out.page_markdown.push_back(plain_page_text(p));
    }
    for (size_t i = 0; i < out.page_markdown.size(); ++i) {
      if (i) out.text += "\n\n-----\n\n";
      out.text += out.page_markdown[i];
    }
    line("[strata] markdown: %.1fms", ms_since(t3));
  } else {
    for (size_t i = 0; i < out.pages.size(); ++i) {
      if (i) out.text += "\n\n";
      out.text += plain_page_text(out.pages[i]);
    }
  }
  line("[strata] total: %.1fms", ms_since(t0));
  return out;
}

}  // namespace strata
