// The desktop's own preferences, desktop.toml in the data root, and the
// store that every page reads and changes them through.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo_desktop::prefs {

enum class Appearance : uint8_t { Light, Dark, System };
enum class ShelfView : uint8_t { Card, List };
enum class ShelfSort : uint8_t { Recent, Title };
enum class MaterialSort : uint8_t { Imported, Opened, Title, Relevance };
enum class MaterialGroup : uint8_t { None, Type, ItemType, Folder, Month };
enum class CardGroup : uint8_t { None, Source, Kind };
enum class TopicGroup : uint8_t { None, Month };

struct DesktopPrefs {
  std::optional<uint64_t> clip_told_until;
  std::optional<std::string> export_last;
  std::optional<std::string> ai_template;
  std::optional<std::string> ai_depth;
  std::optional<std::string> ai_summary_style;
  std::optional<std::string> lint_preset;
  std::map<std::string, std::string> export_styles;
  std::optional<std::pair<uint32_t, uint32_t>> window;
  std::optional<uint16_t> clip_port;
  bool stay_in_menubar = true;
  ShelfView library_view = ShelfView::Card;
  ShelfView cards_view = ShelfView::Card;
  ShelfView topics_view = ShelfView::Card;
  ShelfSort cards_sort = ShelfSort::Recent;
  ShelfSort topics_sort = ShelfSort::Recent;
  TopicGroup topics_group = TopicGroup::None;
  bool doc_aside = true;
  bool writer_installed = false;
  bool safari_wanted = false;
  Appearance appearance = Appearance::System;
  CardGroup cards_group = CardGroup::None;
  MaterialSort library_sort = MaterialSort::Imported;
  MaterialGroup library_group = MaterialGroup::None;

  bool operator==(const DesktopPrefs&) const = default;

  // lint_preset = the name of preset 0-5.
  void set_lint_preset(unsigned index);
  // export_last = the format's word (0-5; 6 changes nothing); the style is
  // kept for md2pdf, md2epub, md2html and md2wechat.
  void remember_export(unsigned format, const std::optional<std::string>& style);
};

// The record from the file's bytes; the defaults whenever anything is off.
DesktopPrefs load_prefs(std::string_view bytes);
// The TOML text, or none when a value cannot be written.
std::optional<std::string> prefs_toml(const DesktopPrefs& p);
// Writes desktop.toml into `folder`; the error text, none on success.
std::optional<std::string> save_prefs(const std::filesystem::path& folder, const DesktopPrefs& p);

// The app-wide store. Changes happen on the UI thread; each one starts a
// background save of a snapshot, and an older snapshot never overwrites a
// newer file.
class Store {
 public:
  using Saver = std::function<void(std::function<void()>)>;  // runs a job in the background
  Store(DesktopPrefs prefs, std::optional<std::filesystem::path> folder, Saver saver);
  const DesktopPrefs& prefs() const { return prefs_; }
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  uint64_t revision() const { return revision_; }
  // Applies the change, bumps the revision, tells the observers and saves.
  void update_prefs(const std::function<void(DesktopPrefs&)>& change);
  void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

 private:
  DesktopPrefs prefs_;
  std::optional<std::filesystem::path> folder_;
  uint64_t revision_ = 0;
  // The newest revision written to the file, shared with the saves under way
  // (guarded by the saves' lock).
  std::shared_ptr<uint64_t> written_ = std::make_shared<uint64_t>(0);
  Saver saver_;
  std::vector<std::function<void()>> observers_;
};

// Window placement from the primary display and the remembered size.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};
struct WindowBounds {
  double x, y, w, h, min_w, min_h;
};
// `display` is the first answer, `second` the display asked once more when
// the first had none or no positive size.
WindowBounds window_fit_bounds(const std::optional<Rect>& display, const std::optional<Rect>& second,
                               const DesktopPrefs& p);
// The size to remember from a window's content size, clamped.
std::pair<uint32_t, uint32_t> window_size_to_remember(double w, double h);

}  // namespace varo_desktop::prefs

namespace varo_desktop::prefs {

// The port box: trimmed decimal (one leading plus allowed), 1024 to 65535;
// none when refused.
std::optional<uint16_t> clip_port_parse(std::string_view text);

// Setters with their rules; each stores through update_prefs. They answer
// whether anything was stored.
bool set_appearance(Store& s, Appearance a);  // every click stores
// 关窗后留在任务栏右下角 开 / 关: every click stores the wanted value and starts
// a save carrying the store's new revision.
void stay_in_menubar_switch(Store& s, bool wanted);
bool set_clip_port(Store& s, std::string_view text);
// A click on the view that is already current stores nothing.
bool set_shelf_view(Store& s, ShelfView DesktopPrefs::*field, ShelfView v);
// The editor check's answer counts only when it is the latest and differs.
bool set_writer_installed(Store& s, bool installed, uint64_t answer_generation, uint64_t latest_generation);
// Index 255 means no preset.
bool set_lint_preset(Store& s, uint8_t index);

// Open or closed group headings of the three shelves (0 Materials, 1 Cards,
// 2 Topics); a grouping change forgets one shelf's headings.
struct GroupHeadings {
  std::vector<std::pair<uint8_t, std::string>> entries;
  void forget_shelf(uint8_t shelf);
};

// ---- what the shelves and the export do after a change is stored ----

enum class Shelf : uint8_t { Materials = 0, Cards = 1, Topics = 2 };
// The shell's page of a shelf: 3, 5 or 6.
int shelf_page(Shelf s);

// The parts of the shell's state a sort or grouping change touches.
struct ShelfReloads {
  bool needs_reload[3] = {false, false, false};
  std::map<int, double> scroll;  // list offsets by page
  GroupHeadings headings;
};
struct ShelfHooks {
  std::function<void(Shelf)> reload;  // reads the shelf's sort and grouping again
  std::function<void()> redraw;
};
// Each stores, then reloads its shelf from the top; a grouping change
// first forgets the shelf's open and closed headings.
void choose_material_sort(Store& s, ShelfReloads& r, MaterialSort v, const ShelfHooks& h);
void choose_shelf_sort(Store& s, ShelfReloads& r, Shelf shelf, ShelfSort v,
                       const ShelfHooks& h);  // Cards, Topics
void choose_material_group(Store& s, ShelfReloads& r, MaterialGroup v, const ShelfHooks& h);
void choose_card_group(Store& s, ShelfReloads& r, CardGroup v, const ShelfHooks& h);
void choose_topic_group(Store& s, ShelfReloads& r, TopicGroup v, const ShelfHooks& h);

// The exports under way, by target; each with its number and stop flag.
struct RunningExports {
  uint64_t counter = 0;
  std::map<std::string, std::pair<uint64_t, std::shared_ptr<std::atomic<bool>>>> running;
};
// Starts an export unless its target is being exported already (false).
// `remember`: the export flow's start, which keeps the format and style
// (the document page's HTML and WeChat exports do not).
bool export_start(Store& s, RunningExports& e, unsigned format, const std::string& target,
                  const std::optional<std::string>& style, bool remember,
                  const std::function<void(uint64_t, std::shared_ptr<std::atomic<bool>>)>& start_task,
                  const std::function<void()>& redraw);
// The task of export `number` ended: its target may be exported again.
void export_finished(RunningExports& e, const std::string& target, uint64_t number);

}  // namespace varo_desktop::prefs
