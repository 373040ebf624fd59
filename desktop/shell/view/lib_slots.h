// The rows of a long list, read page by page as they come into view: a
// library of any size costs only the pages near the rows on screen. The
// window asks for rows; the pages it lacks are fetched in the background
// and land here; pages far from the view are forgotten again.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::view {

template <typename Row>
class PagedRows {
 public:
  explicit PagedRows(uint32_t page_size = 200, size_t kept_pages = 40, size_t in_flight = 2)
      : page_size_(page_size), kept_(kept_pages), in_flight_max_(in_flight) {}

  uint32_t page_size() const { return page_size_; }
  // The query changed: every page is forgotten and answers still under
  // way are dropped by their generation.
  uint64_t reset() {
    pages_.clear();
    order_.clear();
    in_flight_.clear();
    wanted_.clear();
    total_.reset();
    return ++generation_;
  }
  uint64_t generation() const { return generation_; }
  std::optional<uint64_t> total() const { return total_; }

  // The page (counted from 1) that holds `row`.
  uint32_t page_of(uint64_t row) const { return static_cast<uint32_t>(row / page_size_) + 1; }
  // The row when its page is here; a miss records the page as wanted.
  const Row* row(uint64_t index) {
    uint32_t p = page_of(index);
    auto it = pages_.find(p);
    if (it == pages_.end()) {
      want(p);
      return nullptr;
    }
    touch(p);
    size_t at = index % page_size_;
    return at < it->second.size() ? &it->second[at] : nullptr;
  }
  void want(uint32_t page) {
    if (pages_.count(page) || in_flight_.count(page)) return;
    // The latest wish goes first: it is what is on screen now.
    for (auto it = wanted_.begin(); it != wanted_.end(); ++it)
      if (*it == page) {
        wanted_.erase(it);
        break;
      }
    wanted_.push_front(page);
    // A fast scroll leaves a trail of pages nobody looks at any more.
    while (wanted_.size() > kept_) wanted_.pop_back();
  }
  // The next page to fetch, marked as under way; none while enough are.
  std::optional<uint32_t> next_fetch() {
    if (in_flight_.size() >= in_flight_max_ || wanted_.empty()) return std::nullopt;
    uint32_t p = wanted_.front();
    wanted_.pop_front();
    in_flight_[p] = true;
    return p;
  }
  // A fetched page lands; false when it belongs to an older query.
  bool settle(uint64_t generation, uint32_t page, std::vector<Row> rows, uint64_t total) {
    if (generation != generation_) return false;
    in_flight_.erase(page);
    total_ = total;
    pages_[page] = std::move(rows);
    touch(page);
    while (order_.size() > kept_) {
      pages_.erase(order_.back());
      order_.pop_back();
    }
    return true;
  }
  // A fetch failed: the page may be asked for again.
  void failed(uint64_t generation, uint32_t page) {
    if (generation == generation_) in_flight_.erase(page);
  }
  size_t pages_held() const { return pages_.size(); }
  // The index of the first held row `match` takes, if any.
  template <typename Match>
  std::optional<uint64_t> find(const Match& match) const {
    for (const auto& [page, rows] : pages_)
      for (size_t i = 0; i < rows.size(); ++i)
        if (match(rows[i])) return uint64_t{page - 1} * page_size_ + i;
    return std::nullopt;
  }
  bool has_page(uint32_t page) const { return pages_.count(page) != 0; }

 private:
  void touch(uint32_t page) {
    for (auto it = order_.begin(); it != order_.end(); ++it)
      if (*it == page) {
        order_.erase(it);
        break;
      }
    order_.push_front(page);
  }

  uint32_t page_size_;
  size_t kept_, in_flight_max_;
  uint64_t generation_ = 0;
  std::optional<uint64_t> total_;
  std::map<uint32_t, std::vector<Row>> pages_;
  std::list<uint32_t> order_;  // most recently used first
  std::map<uint32_t, bool> in_flight_;
  std::list<uint32_t> wanted_;
};

// One laid-out row of a list: its material and where it sits (several
// rows of a grid share one top).
struct RowSlot {
  std::string path;
  float top = 0, height = 0;
};
// Where the list was drawn inside the page's scroll content.
struct ListMeasure {
  bool measured = false;
  float list_top = 0;
  float notice_height = 0;  // the notice line over the rows, 0 when none
};
// A reload of the same query while scrolled down: the scroll position that
// keeps the row at the top of the view where it was, or none when nothing
// moves (the list's top still in view, no row of the anchor line onward
// left in the new list).
// Where the search for the anchor starts among the rows shown before: the
// middle row of the first line still (partly) in view; none while the
// list's top is in view.
std::optional<size_t> lib_slots_anchor_start(const std::vector<RowSlot>& old_rows, const ListMeasure& measure,
                                             float scroll_y);
std::optional<float> lib_slots_anchor(const std::vector<RowSlot>& old_rows,
                                      const std::vector<RowSlot>& new_rows, const ListMeasure& measure,
                                      float scroll_y, bool new_has_notice);

}  // namespace varo_desktop::shell::view
