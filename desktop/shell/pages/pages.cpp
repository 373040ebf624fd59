/*
 * Turns JSON answers about a document's pages into changes to one optional OriginalPages record,
 * and decides which request follows. original_pages_open makes the record and gets the first ask
 * from page_cache_load; the args builders spell an ask as a command line, the read functions check
 * the answer's text, and the apply functions write the result into the record. The loading flag
 * ties this together: page_cache_load sets it, an applied answer clears it before any follow-up is
 * chosen. Nothing here runs a process or touches the disk; the effects structs tell the caller
 * what to do.
 */
#include "desktop/shell/pages/pages.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/reader/links.h"

namespace varo_desktop::shell::pages {

namespace {

using json = nlohmann::json;
using cli::RunError;

// The JSON parser stores a whole number without a minus sign as unsigned, so -2, 3.0 and "3" all
// come back as nullopt, just like a missing key.
std::optional<uint64_t> unsigned_of(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// width ÷ height when both are given and neither is 0.
std::optional<float> aspect_of(const json& o) {
  auto w = unsigned_of(o, "width"), h = unsigned_of(o, "height");
  if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
  return static_cast<float>(static_cast<double>(*w) / static_cast<double>(*h));
}

// A count of 0 is refused, so both readers can rely on at least one page; the upper bound makes
// the narrowing to 32 bits lossless. A failed parse is no object and ends here too.
std::optional<uint32_t> total_of(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto t = unsigned_of(j, "total_pages");
  if (!t || *t == 0 || *t > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*t);
}

// The list opens at the pending place once there is a page count; the page
// to ask for next is the one it opens at.
std::optional<size_t> restore_take(OriginalPages& op) {
  // The place stays pending while the list is empty and is cleared once used, so a later change of
  // count does not move the list again.
  size_t n = op.list.page_slots.size();
  if (!op.restore || n == 0) return std::nullopt;
  size_t i = reader::original_page_for_place(*op.restore, n);
  op.restore.reset();
  return i;
}

// Both answers start alike: a stale one changes nothing; else the request
// is over.
bool apply_start(std::optional<OriginalPages>& op, uint64_t current, uint64_t captured) {
  // On a stale answer the loading flag is left alone, since it belongs to the request of the
  // record that is open now.
  if (current != captured || !op) return false;
  op->loading = false;
  return true;
}

std::string debug_text(const RunError& e) {
  std::string d = cli::run_error_detail(e);
  return d.empty() ? cli::run_error_message(e, 3) : d;
}

}  // namespace

std::filesystem::path pages_root_for(const std::filesystem::path& temp, uint64_t pid) {
  return temp / ("varo-desktop-" + std::to_string(pid));
}

// Built on pages_root_for, so every generation's folder lies below the one root of the process.
std::filesystem::path pages_dir_for(const std::filesystem::path& temp, uint64_t pid, uint64_t generation) {
  return pages_root_for(temp, pid) / "pages" / std::to_string(generation);
}

std::optional<LoadAsk> page_cache_load(std::optional<OriginalPages>& op, uint32_t start) {
  // An empty record, a running request and an earlier failure all end here, which lets callers ask
  // freely without checking first.
  if (!op || op->loading || op->list.error) return std::nullopt;
  const auto& page_slots = op->list.page_slots;
  const size_t n = page_slots.size();
  LoadAsk ask;
  // With no count yet, start is ignored: asking for page 5 still gives the sizes request, or page
  // 1 once the sizes have been asked for.
  if (n == 0) {
    if (!op->list.sizes_asked)
      ask.sizes = true;
    else
      ask.first = ask.last = 1;  // no sizes: the first page tells the count
  } else {
    if (start == 0 || start > n || page_slots[start - 1].image) return std::nullopt;
    uint32_t last = start;
    // At most six pages, cut at the count: start 37 of 40 gives 37 to 40. Adding in size_t keeps
    // start + 5 from wrapping in 32 bits.
    const uint32_t end = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(start) + 5, n));
    while (last < end && !page_slots[last].image) ++last;  // page_slots[last] is page last + 1
    ask.first = start;
    ask.last = last;
  }
  // Set only when an ask is really returned; the early returns leave the flag as it was.
  op->loading = true;
  return ask;
}

std::vector<std::string> page_sizes_args(const std::filesystem::path& original) {
  return {"render-pages", original.string(), "--sizes", "--dpi", "144", "--json"};
}

// The range is always written with both ends, so a single page 40 becomes "40-40".
std::vector<std::string> page_range_args(const std::filesystem::path& original,
                                         const std::filesystem::path& pages_dir, uint32_t first,
                                         uint32_t last) {
  return {"render-pages", original.string(),
          "-o",           pages_dir.string(),
          "--pages",      std::to_string(first) + "-" + std::to_string(last),
          "--dpi",        "144",
          "--json"};
}

cli::Result<std::vector<std::optional<float>>> page_sizes_read(const std::string& answer) {
  const std::string lead = "render-pages --sizes：";
  // With exceptions off, bad text yields a discarded value instead of a throw, and total_of then
  // reports it as a missing count.
  json j = json::parse(answer, nullptr, false);
  auto total = total_of(j);
  if (!total) return RunError::shape(lead + "缺少总页数");
  auto it = j.find("pages");
  // This check comes before the reserve below, so the memory reserved is bounded by the entries
  // really present.
  if (it == j.end() || !it->is_array() || it->size() != *total)
    return RunError::shape(lead + "pages 与总页数对不上");
  std::vector<std::optional<float>> out;
  out.reserve(*total);
  for (size_t k = 0; k < it->size(); ++k) {
    const json& e = (*it)[k];
    // A missing page number is an empty optional, which differs from every number, so it fails
    // here as well. Entry k must be page k + 1 because the result carries proportions by index
    // alone.
    if (!e.is_object() || unsigned_of(e, "page") != k + 1) return RunError::shape(lead + "页号不按顺序");
    out.push_back(aspect_of(e));
  }
  return out;
}

cli::Result<RangeAnswer> page_range_read(const std::string& answer, uint32_t first, uint32_t last) {
  const std::string lead = "render-pages：";
  json j = json::parse(answer, nullptr, false);
  auto total = total_of(j);
  if (!total) return RunError::shape(lead + "缺少总页数");
  auto it = j.find("pages");
  if (it == j.end() || !it->is_array()) return RunError::shape(lead + "缺 pages");
  RangeAnswer out;
  out.total = *total;
  std::vector<uint32_t> numbers;
  for (const json& e : *it) {
    auto page = e.is_object() ? unsigned_of(e, "page") : std::nullopt;
    if (!page || *page < 1 || *page > *total) return RunError::shape(lead + "页号不对");
    auto p = e.find("path");
    if (p == e.end() || !p->is_string()) return RunError::shape(lead + "缺 path");
    // Catches only a falling number; a repeated one passes here and is caught by the exact check
    // after the loop.
    if (!numbers.empty() && *page < numbers.back()) return RunError::shape(lead + "页号不按顺序");
    out.pages.push_back({static_cast<uint32_t>(*page), p->get<std::string>(), aspect_of(e)});
    numbers.push_back(static_cast<uint32_t>(*page));
  }
  // Testing first <= last before the subtraction keeps it from wrapping. For 3 to 5 three numbers
  // are needed, and each must then equal first + k.
  bool exact = first <= last && numbers.size() == static_cast<size_t>(last - first) + 1;
  for (size_t k = 0; exact && k < numbers.size(); ++k) exact = numbers[k] == first + k;
  if (!exact)
    return RunError::shape(lead + "要第 " + std::to_string(first) + "–" + std::to_string(last) +
                           " 页，给回的页对不上");
  return out;
}

ListEffects page_sizes_apply(std::optional<OriginalPages>& op, uint64_t current, uint64_t captured,
                             const cli::Result<std::vector<std::optional<float>>>& answer) {
  ListEffects fx;
  if (!apply_start(op, current, captured)) return fx;
  fx.applied = true;
  uint32_t want = 1;
  // Recorded before the outcome is looked at, so the sizes are asked for once per record, whether
  // or not they could be read.
  op->list.sizes_asked = true;
  if (!answer.ok()) {
    // Like a failed batch: the view says so and asks for nothing more until
    // it is opened again.
    fx.diagnostic = "原件各页尺寸没读出来：" + debug_text(answer.error());
    op->list.error = cli::run_error_message(answer.error(), 3);
    return fx;
  }
  if (!answer.value().empty()) {
    op->list.page_slots.assign(answer.value().size(), PageSlot{});
    op->list.aspects = answer.value();
  }
  fx.reset = true;
  if (auto i = restore_take(*op)) {
    fx.scroll_to = *i;
    want = static_cast<uint32_t>(*i + 1);
  }
  // apply_start has cleared loading, so this can start the next request. Place 0.5 of 40 pages
  // opens at item 20, so want is 21 and the batch is 21 to 26.
  fx.ask = page_cache_load(op, want);
  return fx;
}

ListEffects page_range_apply(std::optional<OriginalPages>& op, uint64_t current, uint64_t captured,
                             const cli::Result<RangeAnswer>& answer) {
  ListEffects fx;
  if (!apply_start(op, current, captured)) return fx;
  fx.applied = true;
  if (!answer.ok()) {
    fx.diagnostic = "原件页图渲染失败：" + debug_text(answer.error());
    op->list.error = cli::run_error_message(answer.error(), 3);
    return fx;
  }
  auto& page_slots = op->list.page_slots;
  // Kept because page_slots is a reference: after the assign below its size is already the new
  // one.
  const size_t before = page_slots.size();
  if (answer.value().total != page_slots.size()) {
    // The size answer was wrong or missing: the rendered count holds.
    page_slots.assign(answer.value().total, PageSlot{});
    // These proportions were given for the old count, so they go with it; the assign above
    // likewise drops images from earlier batches.
    op->list.aspects.clear();
  }
  for (const auto& p : answer.value().pages) {
    size_t i = p.page - 1;
    // page_range_read already keeps page numbers within the total; this guards the index for an
    // answer built some other way.
    if (i >= page_slots.size()) continue;
    page_slots[i].image = p.path;
    page_slots[i].aspect = p.aspect;
  }
  // Runs after the images are stored, so page_cache_load sees them and asks for nothing if the
  // page the list opens at has just arrived. With an unchanged count no follow-up is asked for
  // here.
  if (page_slots.size() != before) {
    fx.reset = true;
    if (auto i = restore_take(*op)) {
      fx.scroll_to = *i;
      fx.ask = page_cache_load(op, static_cast<uint32_t>(*i + 1));
    }
  }
  return fx;
}

OpenEffects original_pages_open(std::optional<OriginalPages>& op, const Comparable& doc,
                                std::optional<float> place, const std::filesystem::path& pages_dir) {
  OpenEffects fx;
  if (!op) {
    // Refused before the record is made, so op stays empty and shown stays false.
    if (!doc.has_body || !doc.original || !doc.pages_viewable) return fx;
    op.emplace();
    op->original = *doc.original;
    op->pages_dir = pages_dir;
    if (place) op->restore = *place;
    fx.shown = true;
    fx.ask = page_cache_load(op, 1);
    return fx;
  }
  fx.shown = true;
  const size_t n = op->list.page_slots.size();
  if (n == 0) {
    // Without a place, one still pending from an earlier opening is kept. The ask below comes back
    // empty if a request is already running.
    if (place) op->restore = *place;  // applied when the count comes
    fx.ask = page_cache_load(op, 1);
    return fx;
  }
  // The record, its folder and its images are reused here; pages_dir is not read. With no place
  // given the list goes to the top.
  size_t i = reader::original_page_for_place(place.value_or(0.0f), n);
  fx.scroll_to = i;
  fx.ask = page_cache_load(op, static_cast<uint32_t>(i + 1));
  return fx;
}

float compare_aspect(const PageList& list) {
  // Only page 1 counts in either list; if its size is unknown, its rendered image is tried next,
  // even when later pages have sizes.
  if (!list.aspects.empty() && list.aspects.front()) return *list.aspects.front();
  if (!list.page_slots.empty() && list.page_slots.front().aspect) return *list.page_slots.front().aspect;
  return 210.0f / 297.0f;
}

}  // namespace varo_desktop::shell::pages
