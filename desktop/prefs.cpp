/*
 * Loads desktop settings from TOML text, writes them back, and carries each change through a Store
 * that notifies observers and saves. Reading is all or nothing: load_prefs gives back plain
 * defaults as soon as one known key holds a bad value. The setters and choosers below go through
 * Store::update_prefs, which edits the settings, numbers the revision, runs the observers and then
 * saves a snapshot, either at once or through the Saver. Shelf choosers also reset scrolling and
 * ask for a reload, and the export functions keep a table of running exports by target.
 */
#include "desktop/prefs.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "desktop/support.h"
#include "libs/platform/process.h"
#include "libs/textkit/escape.h"

namespace fs = std::filesystem;

namespace varo_desktop::prefs {
namespace {

// In the tables cast to an enum, a word's position is its enum value, so the order must match the
// enum's. The words themselves are what the settings file stores: renaming one makes a file that
// holds the old word fail to load as a whole.
constexpr const char* kAppearance[] = {"light", "dark", "system"};
constexpr const char* kShelfView[] = {"card", "list"};
constexpr const char* kShelfSort[] = {"recent", "title"};
constexpr const char* kMaterialSort[] = {"imported", "opened", "title", "relevance"};
constexpr const char* kMaterialGroup[] = {"none", "type", "item-type", "folder", "month"};
constexpr const char* kCardGroup[] = {"none", "source", "kind"};
constexpr const char* kTopicGroup[] = {"none", "month"};
// Stored by text, not by position; load_prefs accepts any string for this key.
constexpr const char* kLintPresets[] = {"通用", "博客", "公众号", "书籍", "字幕转录", "PDF 论文"};
constexpr const char* kExportFormats[] = {"md2pdf", "md2docx", "md2epub", "md2html", "md2wechat", "md2zip"};

// Thrown by the readers with the key's name and caught inside load_prefs, which discards the
// message.
struct Bad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Accepts a word either as a string, "dark", or as a table, { dark = {} }. A missing key leaves
// out at its default. An unknown word or another type throws, and out is written only after a
// match.
template <class E, size_t N>
void read_word(const toml::table& t, const char* key, const char* const (&words)[N], E& out) {
  auto node = t.get(key);
  if (!node) return;
  std::optional<std::string> s = node->value_exact<std::string>();
  // The table form of a value: exactly one key, the value's name, holding
  // an empty table.
  if (!s && node->is_table()) {
    const auto& tab = *node->as_table();
    if (tab.size() != 1) throw Bad(key);
    auto inner = tab.cbegin()->second.as_table();
    if (!inner || !inner->empty()) throw Bad(key);
    s = std::string(tab.cbegin()->first.str());
  }
  if (!s) throw Bad(key);
  // For "system" in kAppearance the match is at i = 2, so out becomes the enumerator with value 2.
  for (size_t i = 0; i < N; ++i)
    if (*s == words[i]) {
      out = static_cast<E>(i);
      return;
    }
  throw Bad(key);
}

void read_bool(const toml::table& t, const char* key, bool& out) {
  auto node = t.get(key);
  if (!node) return;
  auto b = node->value_exact<bool>();
  if (!b) throw Bad(key);
  out = *b;
}

void read_string(const toml::table& t, const char* key, std::optional<std::string>& out) {
  auto node = t.get(key);
  if (!node) return;
  auto s = node->value_exact<std::string>();
  if (!s) throw Bad(key);
  out = *s;
}

// Both bounds are inclusive. value_exact refuses floats and strings, so 8080.0 is an error and not
// 8080. Callers rely on the check to make their narrowing casts lossless.
int64_t read_int(const toml::node& n, int64_t lo, int64_t hi, const char* key) {
  auto v = n.value_exact<int64_t>();
  if (!v || *v < lo || *v > hi) throw Bad(key);
  return *v;
}

// TOML's basic string, as every other writer of the settings quotes it.
std::string quoted(const std::string& s) { return textkit::toml_quote(s); }

// The inverse of read_word. v must be an enumerator that has an entry in words, since it is used
// directly as an index.
template <class E, size_t N>
std::string word(E v, const char* const (&words)[N]) {
  return quoted(words[static_cast<size_t>(v)]);
}

// One mutex for the whole process, shared by all Stores. It is allocated and never freed, so a
// save job still running on another thread during exit does not lock a destroyed mutex.
std::mutex& save_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

void DesktopPrefs::set_lint_preset(unsigned index) {
  if (index < 6) lint_preset = kLintPresets[index];
}

// format is a position in kExportFormats; 6 and above change nothing. A style is kept for
// positions 0, 2, 3 and 4 only, so exporting md2docx (1) or md2zip (5) updates export_last alone.
// Without a style, the one remembered earlier for that format stays.
void DesktopPrefs::remember_export(unsigned format, const std::optional<std::string>& style) {
  if (format >= 6) return;
  export_last = kExportFormats[format];
  if (style && (format == 0 || format == 2 || format == 3 || format == 4))
    export_styles[kExportFormats[format]] = *style;
}

DesktopPrefs load_prefs(std::string_view bytes) {
  // A UTF-8 byte order mark is dropped before parsing.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  DesktopPrefs p;
  try {
    toml::table t = toml::parse(bytes);
    read_bool(t, "stay_in_menubar", p.stay_in_menubar);
    read_word(t, "appearance", kAppearance, p.appearance);
    read_word(t, "library_view", kShelfView, p.library_view);
    read_word(t, "cards_view", kShelfView, p.cards_view);
    read_word(t, "topics_view", kShelfView, p.topics_view);
    // "size" was a sort order once; it reads as "imported".
    if (auto n = t.get("library_sort");
        n && n->value_exact<std::string>() == std::optional<std::string>("size"))
      p.library_sort = MaterialSort::Imported;
    else
      read_word(t, "library_sort", kMaterialSort, p.library_sort);
    read_word(t, "library_group", kMaterialGroup, p.library_group);
    read_word(t, "cards_sort", kShelfSort, p.cards_sort);
    read_word(t, "topics_sort", kShelfSort, p.topics_sort);
    read_word(t, "cards_group", kCardGroup, p.cards_group);
    read_word(t, "topics_group", kTopicGroup, p.topics_group);
    read_bool(t, "doc_aside", p.doc_aside);
    read_bool(t, "writer_installed", p.writer_installed);
    read_bool(t, "safari_wanted", p.safari_wanted);
    // Exactly two integers, each within uint32_t. A negative or larger number rejects the whole
    // file, not just this key.
    if (auto n = t.get("window")) {
      auto* arr = n->as_array();
      if (!arr || arr->size() != 2) throw Bad("window");
      p.window = std::pair<uint32_t, uint32_t>{
          static_cast<uint32_t>(read_int(*arr->get(0), 0, 4294967295LL, "window")),
          static_cast<uint32_t>(read_int(*arr->get(1), 0, 4294967295LL, "window"))};
    }
    if (auto n = t.get("clip_port")) p.clip_port = static_cast<uint16_t>(read_int(*n, 0, 65535, "clip_port"));
    if (auto n = t.get("clip_told_until"))
      p.clip_told_until = static_cast<uint64_t>(read_int(*n, 0, INT64_MAX, "clip_told_until"));
    read_string(t, "export_last", p.export_last);
    if (auto n = t.get("export_styles")) {
      auto* tab = n->as_table();
      if (!tab) throw Bad("export_styles");
      // Keys are taken as they come and are not checked against kExportFormats, but each value
      // must be a string.
      for (auto&& [k, v] : *tab) {
        auto s = v.value_exact<std::string>();
        if (!s) throw Bad("export_styles");
        p.export_styles[std::string(k.str())] = *s;
      }
    }
    read_string(t, "ai_template", p.ai_template);
    read_string(t, "ai_depth", p.ai_depth);
    read_string(t, "ai_summary_style", p.ai_summary_style);
    read_string(t, "lint_preset", p.lint_preset);
  } catch (const std::exception&) {
    // A fresh object is returned, not p, because p may already hold the keys read before the
    // failure.
    return DesktopPrefs{};
  }
  return p;
}

// Writes one "key = value" line per setting and leaves out optional ones that are unset, so the
// next load finds them missing and keeps the defaults.
std::optional<std::string> prefs_toml(const DesktopPrefs& p) {
  // TOML integers are read as signed 64-bit, so a larger value could not be loaded again; nothing
  // is written in that case.
  if (p.clip_told_until && *p.clip_told_until > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  std::string s;
  auto line = [&](const char* key, const std::string& value) {
    s += std::string(key) + " = " + value + "\n";
  };
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  line("stay_in_menubar", b(p.stay_in_menubar));
  line("appearance", word(p.appearance, kAppearance));
  line("library_view", word(p.library_view, kShelfView));
  line("cards_view", word(p.cards_view, kShelfView));
  line("topics_view", word(p.topics_view, kShelfView));
  line("library_sort", word(p.library_sort, kMaterialSort));
  line("library_group", word(p.library_group, kMaterialGroup));
  line("cards_sort", word(p.cards_sort, kShelfSort));
  line("topics_sort", word(p.topics_sort, kShelfSort));
  line("cards_group", word(p.cards_group, kCardGroup));
  line("topics_group", word(p.topics_group, kTopicGroup));
  line("doc_aside", b(p.doc_aside));
  line("writer_installed", b(p.writer_installed));
  if (p.window)
    line("window", "[" + std::to_string(p.window->first) + ", " + std::to_string(p.window->second) + "]");
  if (p.clip_port) line("clip_port", std::to_string(*p.clip_port));
  if (p.clip_told_until) line("clip_told_until", std::to_string(*p.clip_told_until));
  // Written only when true. A false value leaves the key out.
  if (p.safari_wanted) line("safari_wanted", "true");
  if (p.export_last) line("export_last", quoted(*p.export_last));
  // An inline table keeps this on one line, as in { "md2pdf" = "a", "md2epub" = "b" }. A
  // [export_styles] header would instead pull the keys written after it into that table.
  if (!p.export_styles.empty()) {
    std::string t = "{ ";
    bool first = true;
    for (const auto& [k, v] : p.export_styles) {
      if (!first) t += ", ";
      first = false;
      t += quoted(k) + " = " + quoted(v);
    }
    line("export_styles", t + " }");
  }
  if (p.ai_template) line("ai_template", quoted(*p.ai_template));
  if (p.ai_depth) line("ai_depth", quoted(*p.ai_depth));
  if (p.ai_summary_style) line("ai_summary_style", quoted(*p.ai_summary_style));
  if (p.lint_preset) line("lint_preset", quoted(*p.lint_preset));
  return s;
}

// A string returned by the first two checks is the reason for the failure; otherwise the result of
// replace_whole is passed on unchanged.
std::optional<std::string> save_prefs(const fs::path& folder, const DesktopPrefs& p) {
  auto text = prefs_toml(p);
  if (!text) return std::string("clip_told_until 太大，写不进 TOML");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.message();
  // The process id keeps two running processes from sharing a temporary name. Within one process
  // the name is the same for each save to a folder, so saves must not overlap; update_prefs
  // ensures this with save_lock.
  fs::path temp = folder / (".desktop.toml." + std::to_string(platform::current_pid()) + ".tmp");
  return replace_whole(folder / "desktop.toml", temp, *text);
}

// Without a folder, changes still reach the observers but nothing is saved. Without a saver,
// saving happens inside update_prefs.
Store::Store(DesktopPrefs prefs, std::optional<fs::path> folder, Saver saver)
    : prefs_(std::move(prefs)), folder_(std::move(folder)), saver_(std::move(saver)) {}

void Store::update_prefs(const std::function<void(DesktopPrefs&)>& change) {
  change(prefs_);
  ++revision_;
  // Copied before the observers run, so the snapshot matches its revision number even if an
  // observer changes the settings again.
  DesktopPrefs snapshot = prefs_;
  auto folder = folder_;
  uint64_t rev = revision_;
  for (auto& o : observers_) o();
  if (!folder) return;
  // The job holds its own copies and does not capture this, so a saver may run it later or on
  // another thread.
  auto job = [snapshot = std::move(snapshot), folder = *folder, rev, written = written_] {
    std::lock_guard lk(save_lock());
    // Jobs can run out of order, and an older snapshot must not replace a newer one. If an
    // observer makes revision 2 during revision 1, job 2 runs first without a saver, and job 1
    // then finds 1 > 2 false and skips its write.
    if (rev > *written) {
      (void)save_prefs(folder, snapshot);
      *written = rev;
    }
  };
  if (saver_)
    saver_(std::move(job));
  else
    job();
}

// Uses the first display if it has a positive size, then the second rectangle, then a fixed 1280
// by 800 at the origin. The last two numbers of the result are the minimum size.
WindowBounds window_fit_bounds(const std::optional<Rect>& display, const std::optional<Rect>& second,
                               const DesktopPrefs& p) {
  if (display && display->w > 0 && display->h > 0) {
    const Rect& d = *display;
    double mw = 0.92 * d.w, mh = 0.92 * d.h;
    // The minimum is 960 by 600, or 92% of the display where that is smaller, so it fits on small
    // screens.
    double sw = std::min(mw, 960.0), sh = std::min(mh, 600.0);
    double w, h;
    // A remembered size counts only if both sides lie between the minimum and 92% of the display.
    // The minimum is floored because remembered sizes are whole numbers: on a 1023 wide display it
    // is 941.16, and a window at that minimum is remembered as 941.
    if (p.window && std::floor(sw) <= p.window->first && p.window->first <= mw &&
        std::floor(sh) <= p.window->second && p.window->second <= mh) {
      w = p.window->first;
      h = p.window->second;
    } else {
      // Scales 1280 by 800 down to fit 80% of the display, never up. On 1440 by 900 the scale is
      // 0.9, giving 1152 by 720, placed 144 and 90 in from the display's corner.
      double scale = std::min({0.8 * d.w / 1280.0, 0.8 * d.h / 800.0, 1.0});
      w = std::max(1280.0 * scale, sw);
      h = std::max(800.0 * scale, sh);
    }
    double x = std::max(d.x + (d.w - w) / 2, d.x), y = std::max(d.y + (d.h - h) / 2, d.y);
    return {x, y, w, h, sw, sh};
  }
  if (second) {
    double w = std::min(1280.0, second->w), h = std::min(800.0, second->h);
    return {second->x + second->w / 2 - w / 2, second->y + second->h / 2 - h / 2, w, h, 960, 600};
  }
  return {0, 0, 1280, 800, 960, 600};
}

std::pair<uint32_t, uint32_t> window_size_to_remember(double w, double h) {
  auto clamp = [](double v) -> uint32_t {
    // Written as a negation so that NaN also gives 0, along with zero and negative sizes.
    if (!(v > 0)) return 0;
    v = std::floor(v);
    // Casting a double beyond the uint32_t range is undefined, so larger values stop at the
    // maximum.
    return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
  };
  return {clamp(w), clamp(h)};
}

}  // namespace varo_desktop::prefs

namespace varo_desktop::prefs {

// Parses a port typed by a person: outer white space and one leading plus are allowed, the rest
// must be digits, and the result must lie in 1024 to 65535. " +8080 " gives 8080, while "80" and
// "80a0" give nothing.
std::optional<uint16_t> clip_port_parse(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  // Unicode white space beyond ASCII: the ideographic and no-break spaces.
  auto trim_front = [&] {
    for (;;) {
      if (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
      } else if (text.starts_with("\xE3\x80\x80")) {
        text.remove_prefix(3);
      } else if (text.starts_with("\xC2\xA0")) {
        text.remove_prefix(2);
      } else {
        return;
      }
    }
  };
  auto trim_back = [&] {
    for (;;) {
      if (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
      } else if (text.ends_with("\xE3\x80\x80")) {
        text.remove_suffix(3);
      } else if (text.ends_with("\xC2\xA0")) {
        text.remove_suffix(2);
      } else {
        return;
      }
    }
  };
  trim_front();
  trim_back();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Five digits at most keeps v at 99999 or below, so the sum cannot overflow. Leading zeros count
  // towards the limit: "08080" passes and "008080" does not.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v < 1024 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

bool set_appearance(Store& s, Appearance a) {
  s.update_prefs([a](DesktopPrefs& p) { p.appearance = a; });
  return true;
}

void stay_in_menubar_switch(Store& s, bool wanted) {
  s.update_prefs([wanted](DesktopPrefs& p) { p.stay_in_menubar = wanted; });
}

// Returns false on bad text without touching the Store, so no observer runs and nothing is saved.
bool set_clip_port(Store& s, std::string_view text) {
  auto port = clip_port_parse(text);
  if (!port) return false;
  s.update_prefs([port](DesktopPrefs& p) { p.clip_port = *port; });
  return true;
}

// field selects which shelf's view to change. Choosing the current view returns false and avoids a
// needless notification and save.
bool set_shelf_view(Store& s, ShelfView DesktopPrefs::*field, ShelfView v) {
  if (s.prefs().*field == v) return false;
  s.update_prefs([field, v](DesktopPrefs& p) { p.*field = v; });
  return true;
}

// An answer counts only if it belongs to the latest question. One with generation 3 that arrives
// when 4 is the latest is dropped, so a slow check cannot overwrite a newer result.
bool set_writer_installed(Store& s, bool installed, uint64_t answer_generation, uint64_t latest_generation) {
  if (answer_generation != latest_generation || s.prefs().writer_installed == installed) return false;
  s.update_prefs([installed](DesktopPrefs& p) { p.writer_installed = installed; });
  return true;
}

// The range is checked here as well as in DesktopPrefs::set_lint_preset, so a bad index does not
// start an update that changes nothing.
bool set_lint_preset(Store& s, uint8_t index) {
  if (index == 255 || index > 5) return false;
  s.update_prefs([index](DesktopPrefs& p) { p.set_lint_preset(index); });
  return true;
}

void GroupHeadings::forget_shelf(uint8_t shelf) {
  entries.erase(
      std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == shelf; }),
      entries.end());
}

// Gives the index into ShelfReloads::scroll for a shelf.
int shelf_page(Shelf s) {
  switch (s) {
    case Shelf::Cards:
      return 5;
    case Shelf::Topics:
      return 6;
    default:
      return 3;
  }
}

namespace {

// The flag and the scroll reset come before the hooks, so reload and redraw already see the new
// state. Either hook may be empty.
void shelf_reload(ShelfReloads& r, Shelf shelf, const ShelfHooks& h) {
  r.needs_reload[static_cast<size_t>(shelf)] = true;
  r.scroll[shelf_page(shelf)] = 0;
  if (h.reload) h.reload(shelf);
  if (h.redraw) h.redraw();
}

// Headings kept for the old grouping are dropped before the reload hook runs. Changing only the
// sort keeps them.
void group_changed(ShelfReloads& r, Shelf shelf, const ShelfHooks& h) {
  r.headings.forget_shelf(static_cast<uint8_t>(shelf));
  shelf_reload(r, shelf, h);
}

}  // namespace

// The setting changes first, so the reload hook can read the new sort from the Store. Choosing the
// current value again still saves and reloads; the other choosers below behave the same way.
void choose_material_sort(Store& s, ShelfReloads& r, MaterialSort v, const ShelfHooks& h) {
  s.update_prefs([v](DesktopPrefs& p) { p.library_sort = v; });
  shelf_reload(r, Shelf::Materials, h);
}

void choose_shelf_sort(Store& s, ShelfReloads& r, Shelf shelf, ShelfSort v, const ShelfHooks& h) {
  if (shelf == Shelf::Materials) return;  // the Materials shelf has sorts of its own
  // The early return above matters here, as whatever is not Cards would be written to topics_sort.
  s.update_prefs([shelf, v](DesktopPrefs& p) { (shelf == Shelf::Cards ? p.cards_sort : p.topics_sort) = v; });
  shelf_reload(r, shelf, h);
}

void choose_material_group(Store& s, ShelfReloads& r, MaterialGroup v, const ShelfHooks& h) {
  s.update_prefs([v](DesktopPrefs& p) { p.library_group = v; });
  group_changed(r, Shelf::Materials, h);
}

void choose_card_group(Store& s, ShelfReloads& r, CardGroup v, const ShelfHooks& h) {
  s.update_prefs([v](DesktopPrefs& p) { p.cards_group = v; });
  group_changed(r, Shelf::Cards, h);
}

void choose_topic_group(Store& s, ShelfReloads& r, TopicGroup v, const ShelfHooks& h) {
  s.update_prefs([v](DesktopPrefs& p) { p.topics_group = v; });
  group_changed(r, Shelf::Topics, h);
}

// Allows one running export per target. A second start for the same target returns false before
// anything is remembered, numbered or started.
bool export_start(Store& s, RunningExports& e, unsigned format, const std::string& target,
                  const std::optional<std::string>& style, bool remember,
                  const std::function<void(uint64_t, std::shared_ptr<std::atomic<bool>>)>& start_task,
                  const std::function<void()>& redraw) {
  if (e.running.count(target)) return false;
  if (remember) s.update_prefs([format, style](DesktopPrefs& p) { p.remember_export(format, style); });
  uint64_t number = ++e.counter;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Registered before start_task, so a task that finishes at once finds its entry in
  // export_finished. The table and the task share the stop flag, so setting it through the entry
  // is visible to the task.
  e.running[target] = {number, stop};
  start_task(number, stop);
  if (redraw) redraw();
  return true;
}

// The number must match as well as the target: a late report from export 4 leaves the entry alone
// if export 7 now holds that target. An unknown target is ignored.
void export_finished(RunningExports& e, const std::string& target, uint64_t number) {
  auto it = e.running.find(target);
  if (it != e.running.end() && it->second.first == number) e.running.erase(it);
}

}  // namespace varo_desktop::prefs
