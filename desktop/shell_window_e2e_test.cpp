// End-to-end: the signed-in window under a virtual X display, driven
// through its probe folder, over a library the test generated, with the
// built varo answering every page. Each page's picture is kept in
// desktop/screens of the build folder for a person to look at.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "desktop/feeder/feeder.h"
#include "desktop/pending.h"
#include "desktop/records/feeder_list.h"
#include "desktop/shell/test_library.h"
#include "libs/platform/child_group.h"
#include "libs/platform/files.h"
#include "libs/platform/net.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "libs/textkit/sha256.h"
#include "testing/run_varo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace varo_desktop {
namespace {

// A web page as the stand-in site serves it.
varo::testing::StubResponse html(std::string body) {
  return varo::testing::StubResponse::html(std::move(body));
}

template <class F>
bool wait_until(F f, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(30ms);
  }
  return false;
}

std::string read_or_empty(const fs::path& p) {
  auto s = platform::read_file_if_exists(p);
  return s ? *s : std::string();
}

void end_process(int pid) {
  platform::terminate_process(pid);
  wait_until([&] { return platform::child_try_wait(pid).has_value(); }, 10s);
}

// A virtual display of its own; it tells its number on standard output.
struct Display {
  int pid = -1;
  std::string name;
  explicit Display(const fs::path& dir) {
    auto xvfb = platform::find_program("Xvfb");
    if (!xvfb) return;
    platform::SpawnOptions o;
    o.stdout_path = (dir / "xvfb.out").string();
    o.stderr_path = (dir / "xvfb.err").string();
    pid = platform::spawn_detached(
        {*xvfb, "-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, o);
    wait_until(
        [&] {
          std::string n = read_or_empty(dir / "xvfb.out");
          if (n.empty() || n.back() != '\n') return false;
          name = ":" + n.substr(0, n.size() - 1);
          return true;
        },
        20s);
  }
  ~Display() {
    if (pid > 0) end_process(pid);
  }
};

// The running desktop and the probe that drives it.
struct Window {
  varo_desktop::testing::TestLibrary& t;
  fs::path probe, err;
  int pid = -1, n = 0;
  // `program`: another copy of the desktop program than the built one.
  Window(varo_desktop::testing::TestLibrary& lib, const Display& display,
         const std::vector<std::string>& args = {}, const fs::path& program = {})
      : t(lib) {
    probe = t.env.dir() / "probe";
    fs::create_directories(probe);
    fs::create_directories(t.env.dir() / "runtime");
    fs::permissions(t.env.dir() / "runtime", fs::perms::owner_all);
    platform::SpawnOptions o;
    o.env = t.env.env;
    o.env["DISPLAY"] = display.name;
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["XDG_RUNTIME_DIR"] = (t.env.dir() / "runtime").string();
    o.env["VARO_DESKTOP_PROBE_DIR"] = probe.string();
    err = t.env.dir() / "desktop.err";
    o.stdout_path = (t.env.dir() / "desktop.out").string();
    o.stderr_path = err.string();
    o.cwd = t.env.work().string();
    std::vector<std::string> argv{
        (program.empty() ? varo::testing::varo_program().parent_path() / "varo_desktop" : program).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = platform::spawn_detached(argv, o);
  }
  ~Window() {
    if (pid > 0) {
      ask("quit", 5s);
      if (!wait_until([&] { return platform::child_try_wait(pid).has_value(); }, 10s)) end_process(pid);
    }
  }
  std::string ask(const std::string& command, std::chrono::milliseconds limit = 15s) {
    std::string stem = std::to_string(1000 + ++n);
    platform::write_replace(probe / (stem + ".tmp"), command);
    fs::rename(probe / (stem + ".tmp"), probe / (stem + ".cmd"));
    std::string out;
    wait_until([&] { return fs::exists(probe / (stem + ".out")); }, limit);
    out = read_or_empty(probe / (stem + ".out"));
    fs::remove(probe / (stem + ".out"));
    return out;
  }
  json dump() {
    auto d = json::parse(ask("dump"), nullptr, false);
    return d.is_discarded() ? json::object() : d;
  }
  static const json* item(const json& d, const std::string& name) {
    if (!d.contains("items")) return nullptr;
    for (const auto& i : d["items"])
      if (i["name"] == name) return &i;
    return nullptr;
  }
  bool shows(const std::string& name, std::chrono::milliseconds limit = 30s) {
    return wait_until([&] { return item(dump(), name) != nullptr; }, limit);
  }
  // The text of a named element once it holds `part`.
  bool shows_text(const std::string& name, const std::string& part, std::chrono::milliseconds limit = 30s) {
    return wait_until(
        [&] {
          auto d = dump();
          if (!d.contains("items")) return false;
          for (const auto& i : d["items"])
            if (i["name"] == name && i.value("text", "").find(part) != std::string::npos) return true;
          return false;
        },
        limit);
  }
  // An element seen in one dump can be gone at the next command while its
  // page is made again (a list re-read after a change); the click lands once
  // it shows again, as a user's would. Nothing was clicked on a "no" answer.
  void click(const std::string& name) {
    std::string answer = ask("click " + name);
    for (int k = 0; k < 3 && answer == "no " + name && shows(name, 10s); ++k) answer = ask("click " + name);
    ASSERT_EQ(answer, "ok") << name;
  }
  // Brings a control below the fold into view first, then clicks it; like
  // a click, a reveal waits out the element made again.
  void tap(const std::string& name) {
    std::string answer = ask("reveal " + name);
    for (int k = 0; k < 3 && answer == "no " + name && shows(name, 10s); ++k) answer = ask("reveal " + name);
    ASSERT_EQ(answer, "ok") << name;
    click(name);
  }
};

// The text a named element shows now ("" when it is not shown).
std::string text_of(const json& d, const std::string& name) {
  auto i = Window::item(d, name);
  return i ? i->value("text", std::string()) : std::string();
}

// Types `text` into a page's box. On a loaded machine a click may land
// before the box takes the keys, and the keys then reach the window instead:
// the page is opened again from the rail and the box tried again, until the
// box holds the text. A box of a dialog (`nav` empty) is only tried again.
::testing::AssertionResult type_in_box(Window& w, const std::string& nav, const std::string& box,
                                       const std::string& text) {
  for (int k = 0; k < 3; ++k) {
    if (!w.shows(box, 5s)) {
      if (nav.empty()) continue;
      w.ask("click " + nav);
      if (!w.shows(box, 10s)) continue;
    }
    w.ask("click " + box);
    w.ask("key Ctrl+A");
    w.ask("type " + text);
    if (w.shows_text(box, text, 5s)) return ::testing::AssertionSuccess();
  }
  auto d = w.dump();
  return ::testing::AssertionFailure() << box << " does not hold \"" << text << "\" but \"" << text_of(d, box)
                                       << "\" (page " << d.value("page", -1) << ", keys to \""
                                       << d.value("focus", std::string()) << "\"): " << read_or_empty(w.err);
}

// From the Library page, the filter narrowed to one material, which opens.
::testing::AssertionResult open_the_one_match(Window& w, const std::string& query) {
  if (!w.shows("nav-library")) return ::testing::AssertionFailure() << "no rail: " << read_or_empty(w.err);
  w.click("nav-library");
  if (auto typed = type_in_box(w, "nav-library", "materials-filter", query); !typed) return typed;
  int tiles = 0;
  std::string filter;
  if (!wait_until([&] {
        auto d = w.dump();
        tiles = 0;
        while (Window::item(d, "doc-tile-" + std::to_string(tiles))) ++tiles;
        filter = text_of(d, "materials-filter");
        return tiles == 1 && filter == query;
      }))
    return ::testing::AssertionFailure() << "not one match for " << query << ": " << tiles
                                         << " tiles under \"" << filter << "\" " << read_or_empty(w.err);
  w.click("doc-tile-0");
  return ::testing::AssertionSuccess();
}

// From the Library page, the notes 量子 and ml picked and 处理 → 翻译 →
// 英文 asked for them; done once the batch panel shows their price.
::testing::AssertionResult two_picks_priced_for_english(Window& w) {
  if (!w.shows("nav-library")) return ::testing::AssertionFailure() << "no rail: " << read_or_empty(w.err);
  w.click("nav-library");
  if (!w.shows("doc-tile-2"))
    return ::testing::AssertionFailure() << "no third tile: " << read_or_empty(w.err);
  w.click("pick-toggle");
  if (!w.shows("pick-ai")) return ::testing::AssertionFailure() << "no pick bar: " << read_or_empty(w.err);
  // The two Markdown notes: tiles whose titles are theirs.
  std::string ta, tb;
  {
    auto d = w.dump();
    for (int i = 0; i < 3; ++i) {
      const std::string title = text_of(d, "doc-tile-title-" + std::to_string(i));
      if (title == "量子") ta = "doc-tile-" + std::to_string(i);
      if (title == "ml") tb = "doc-tile-" + std::to_string(i);
    }
  }
  if (ta.empty() || tb.empty())
    return ::testing::AssertionFailure()
           << "tiles of 量子 and ml not found: \"" << ta << "\", \"" << tb << "\"";
  w.click(ta);
  w.click(tb);
  if (!w.shows_text("pick-count", "已选 2 份")) return ::testing::AssertionFailure() << "not two picked";
  for (const char* entry : {"pick-ai", "pick-ai-0", "pick-ai-0-1"}) {  // 处理, 翻译, 英文
    if (!w.shows(entry))
      return ::testing::AssertionFailure() << "no " << entry << ": " << read_or_empty(w.err);
    w.click(entry);
  }
  if (!w.shows_text("batch-panel-text", "（按实际用量多退少补）", 60s))
    return ::testing::AssertionFailure() << "no price: " << read_or_empty(w.err);
  return ::testing::AssertionSuccess();
}

// Opens 导出 and its submenu `format`, and hands the first entry shown there
// whose name starts with `entry` to `use`. The export styles are read after
// the document opens, and a menu opened before they come offers the built-in
// default alone and is made again when they do: an opening that lacks the
// entry, or whose entry went before `use` took it (`use` says false), is
// closed and made again.
bool export_submenu_use(Window& w, const std::string& format, const std::string& entry,
                        const std::function<bool(const std::string&)>& use) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string found;
    if (w.ask("click doc-export") == "ok" && w.shows(format, 10s) && w.ask("click " + format) == "ok")
      wait_until(
          [&] {
            auto d = w.dump();
            for (const auto& i : d.value("items", json::array()))
              if (i.value("name", "").rfind(entry, 0) == 0 && i.value("visible", true)) {
                found = i["name"];
                return true;
              }
            return false;
          },
          5s);
    if (!found.empty() && use(found)) return true;
    // The submenu, then the menu; no Escape once it is shut, where the key
    // would be the page's.
    for (int e = 0; e < 2 && Window::item(w.dump(), format); ++e) {
      w.ask("key Escape");
      wait_until([&] { return !Window::item(w.dump(), format); }, 2s);
    }
  }
  return false;
}

fs::path screens() {
  fs::path d = varo::testing::varo_program().parent_path().parent_path() / "desktop" / "screens";
  fs::create_directories(d);
  return d;
}

// The window's picture: saved for a person, and read back to see that it is
// not blank (several colours, not one flat background). Gives the colour
// most of it has.
uint32_t picture(Window& w, const std::string& name) {
  fs::path png = screens() / (name + ".png"), ppm = w.t.env.dir() / (name + ".ppm");
  EXPECT_EQ(w.ask("shot " + png.string()), "ok");
  EXPECT_EQ(w.ask("shot " + ppm.string()), "ok");
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6") << name;
  if (magic != "P6") return 0;
  std::string px(static_cast<size_t>(width) * height * 3, '\0');
  in.read(px.data(), static_cast<std::streamsize>(px.size()));
  std::map<uint32_t, size_t> colours;
  for (size_t i = 0; i + 2 < px.size(); i += 3)
    ++colours[(uint8_t(px[i]) << 16) | (uint8_t(px[i + 1]) << 8) | uint8_t(px[i + 2])];
  size_t most = 0;
  uint32_t background = 0;
  for (const auto& [c, count] : colours)
    if (count > most) {
      most = count;
      background = c;
    }
  EXPECT_GT(colours.size(), 20u) << name << ": the picture is flat";
  EXPECT_GT(px.size() / 3 - most, 4000u) << name << ": little stands on the background";
  return background;
}

// A system tray on the test display (trayer), ended with the test, and the
// preference that keeps the program in it.
struct Tray {
  int pid = -1;
  Tray(varo_desktop::testing::TestLibrary& t, const Display& display, const std::string& trayer) {
    platform::SpawnOptions o;
    o.env = t.env.env;
    o.env["DISPLAY"] = display.name;
    o.stdout_path = (t.env.dir() / "trayer.out").string();
    o.stderr_path = (t.env.dir() / "trayer.err").string();
    pid =
        platform::spawn_detached({trayer, "--edge", "top", "--align", "right", "--widthtype", "request"}, o);
    fs::create_directories(t.env.root());
    std::ofstream(t.env.root() / "desktop.toml") << "stay_in_menubar = true\n";
  }
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray() {
    if (pid > 0) end_process(pid);
  }
};

// A web page held at a named pipe, so that a conversion of it waits at its
// input. The first reader (the program's check of its input) gets the page
// at once; the next waits until the test lets it flow. Then the pipe gives
// way to a plain file holding the page, so that every later open reads it
// whole: a pipe served again and again hands a reader that reopens it fast
// the page twice, or nothing when the server's write falls between its
// close and its next open. The server is joined however the test ends.
class HeldPage {
 public:
  HeldPage(fs::path fifo, std::string page) : fifo_(std::move(fifo)), page_(std::move(page)) {
    // A reader that closes early fails the server's write, not the test.
    platform::ignore_broken_pipe();
    made_ = platform::make_fifo(fifo_);
    // A second name, so that the pipe can still be reached once a file
    // stands at its first.
    pipe_ = fifo_.parent_path() / ("." + fifo_.filename().string() + ".pipe");
    std::error_code ec;
    if (made_) fs::create_hard_link(fifo_, pipe_, ec);
    made_ = made_ && !ec;
    if (!made_) return;
    server_ = std::thread([this] { serve(); });
  }
  HeldPage(const HeldPage&) = delete;
  HeldPage& operator=(const HeldPage&) = delete;
  ~HeldPage() {
    release();
    if (server_.joinable()) server_.join();
  }
  bool made() const { return made_; }
  const fs::path& path() const { return fifo_; }
  void flow() { flowing_ = true; }
  // Ends the server: one still waiting for its first reader gets one, and a
  // reader left waiting at the pipe gets an empty page.
  void release() {
    if (!made_ || stop_) return;
    stop_ = true;
    int reader = platform::open_fifo_reader_now(pipe_);
    if (server_.joinable()) server_.join();
    if (reader >= 0) platform::fd_close(reader);
    int writer = platform::open_fifo_writer(pipe_, false);
    if (writer >= 0) platform::fd_close(writer);
  }

 private:
  void give_page(int fd) const {
    platform::fd_write_all(fd, page_.data(), page_.size());  // a reader gone takes nothing
    platform::fd_close(fd);
  }
  void serve() {
    int first = platform::open_fifo_writer(pipe_, true);
    if (first >= 0) {
      if (stop_) platform::fd_close(first);
      else give_page(first);
    }
    while (!flowing_ && !stop_) std::this_thread::sleep_for(20ms);
    if (stop_) return;
    fs::path file = fifo_;
    file += ".flowing";
    std::ofstream(file, std::ios::binary) << page_;
    std::error_code ec;
    fs::rename(file, fifo_, ec);
    // The reader held at the pipe, or one that reached it just before the
    // file took its name, gets the page there once.
    for (auto until = std::chrono::steady_clock::now() + 2s; !stop_ && std::chrono::steady_clock::now() < until;) {
      if (int held = platform::open_fifo_writer(pipe_, false); held >= 0) {
        give_page(held);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  fs::path fifo_, pipe_;
  std::string page_;
  bool made_ = false;
  std::atomic<bool> flowing_{false}, stop_{false};
  std::thread server_;
};

struct ShellE2E : ::testing::Test {
  varo_desktop::testing::TestLibrary t;
  std::unique_ptr<Display> display;
  void SetUp() override {
    if (!platform::find_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian xvfb)";
    ASSERT_TRUE(t.ready());
    display = std::make_unique<Display>(t.env.dir());
    ASSERT_FALSE(display->name.empty()) << read_or_empty(t.env.dir() / "xvfb.err");
  }
};

TEST_F(ShellE2E, EveryPageOpensFromTheRailWithItsContent) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-recent-2")) << read_or_empty(w.err);  // Home, loaded
  picture(w, "home");
  // Each page: its rail entry, the elements its answer fills, its picture.
  struct Case {
    const char* entry;
    int page;
    std::vector<std::string> shown;
    const char* picture;
  } cases[] = {
      {"nav-library",
       3,
       {"materials-page", "doc-tile-0", "doc-tile-1", "doc-tile-2", "chip-全部", "lib-arrange"},
       "materials"},
      {"nav-cards", 5, {"cards-page", "card-0"}, "cards"},
      {"nav-topics", 6, {"topics-page", "topic-tile-pick"}, "topics"},
      {"nav-recipes", 8, {"recipes-page", "recipe-tab-mine", "recipe-tab-builtin", "recipe-new"}, "recipes"},
      {"nav-settings",
       9,
       {"settings-page", "settings-place-line-0", "settings-originals-line-0"},
       "settings"},
      {"nav-import", 2, {"import-page", "activity-chip"}, "import"},
      {"nav-search", 0, {"search-page", "search-box", "search-idle"}, "search"},
      {"nav-account",
       10,
       {"account-page", "account-name", "account-avatar", "acct-card-cloud", "acct-card-local",
        "acct-logout"},
       "account"},
      {"nav-home",
       1,
       {"home-page", "home-steps", "home-overview", "home-recent-0", "home-recent-all"},
       "home"},
  };
  for (const auto& c : cases) {
    w.click(c.entry);
    for (const auto& name : c.shown) EXPECT_TRUE(w.shows(name)) << c.entry << " → " << name;
    EXPECT_EQ(w.dump()["page"], c.page) << c.entry;
    picture(w, c.picture);
  }
  // The answers' own values reach the pages.
  w.click("nav-account");
  EXPECT_TRUE(w.shows_text("account-name", "林知远"));
  // The stand-in's 120 points left of 200 a month.
  EXPECT_TRUE(w.shows_text("account-points", "120.00"));
  EXPECT_TRUE(w.shows_text("account-cloud-points", "剩余 120.00 / 共 200.00 点"));
  // Its level bar is filled three fifths of the way.
  ASSERT_TRUE(w.shows("account-cloud-bar-fill"));
  {
    auto d = w.dump();
    auto bar = Window::item(d, "account-cloud-bar"), fill = Window::item(d, "account-cloud-bar-fill");
    ASSERT_TRUE(bar && fill);
    EXPECT_NEAR((*fill)["w"].get<double>(), 0.6 * (*bar)["w"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ((*bar)["h"].get<double>(), 6.0);
  }
  // The library's processing policy changes through varo and reads back.
  ASSERT_TRUE(w.shows_text("account-policy-line-0", "可以交给云端处理"));
  w.click("policy-toggle");
  EXPECT_TRUE(w.shows_text("account-policy-line-0", "只在这台电脑上处理"));
  EXPECT_TRUE(w.shows_text("account-local-only", "已设为仅本地处理，不使用云端"));
  EXPECT_NE(t.env.run({"library", "policy", t.lib.string(), "--json"}).out.find("local_only"),
            std::string::npos);
  w.click("nav-settings");
  EXPECT_TRUE(w.shows_text("lib-place-path", t.lib.string()));
  // 深色 turns every page dark, and 浅色 back.
  w.click("ap-dark");
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("card-0"));
  EXPECT_TRUE(wait_until([&] { return picture(w, "cards-dark") == 0x17161Au; }, 10s));
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("ap-light"));
  w.click("ap-light");
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("card-0"));
  EXPECT_TRUE(wait_until([&] { return picture(w, "cards") == 0xF5F2ECu; }, 10s));
  w.click("nav-settings");

  // A material opens the Document page with its text; back returns.
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-0"));
  w.click("doc-tile-0");
  ASSERT_TRUE(w.shows("doc-seg-0"));
  EXPECT_EQ(w.dump()["page"], 4);
  EXPECT_TRUE(w.shows("nav-library"));
  picture(w, "document");
  w.click("doc-back");
  EXPECT_TRUE(w.shows("materials-page"));
  // The filter box narrows the list once typing pauses.
  EXPECT_TRUE(type_in_box(w, "nav-library", "materials-filter", "量子"));
  EXPECT_TRUE(wait_until([&] {
    auto d = w.dump();
    return Window::item(d, "doc-tile-0") && !Window::item(d, "doc-tile-1");
  }));
  picture(w, "materials-filtered");

  // A topic opens the Topic page with its chapters.
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topic-tile-pick"));
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-1"));
  EXPECT_EQ(w.dump()["page"], 7);
  // A chapter reads beside the contents, on the Topic page itself.
  w.click("toc-1");
  ASSERT_TRUE(w.shows("doc-seg-0"));
  EXPECT_TRUE(w.shows_text("chapter-position", "第 1 / "));
  EXPECT_EQ(w.dump()["page"], 7);
  picture(w, "topic");

  // Search from the Topic page looks in the topics; the word finds its
  // chapter, and the materials scope finds the note.
  w.click("nav-search");
  ASSERT_TRUE(w.shows("search-box"));
  ASSERT_TRUE(type_in_box(w, "nav-search", "search-box", "量子"));
  EXPECT_TRUE(w.shows("found-chapter-0")) << "a chapter hit";
  EXPECT_FALSE(Window::item(w.dump(), "found-item-0"));
  w.click("search-scope-0");
  EXPECT_TRUE(w.shows("found-item-0")) << "a material hit";
  picture(w, "search-results");
  // The cards scope finds the card about the same word, and opens it.
  w.click("search-scope-1");
  ASSERT_TRUE(w.shows("found-card-0")) << "a card hit";
  EXPECT_FALSE(Window::item(w.dump(), "found-item-0"));
  picture(w, "search-cards");
  w.click("found-card-0");
  EXPECT_TRUE(w.shows("doc-seg-0"));
  w.click("doc-back");

  // The Recipes page reads the engine's recipe list: no recipe of the user's
  // own yet, so the first tab says how to make one.
  w.click("nav-recipes");
  EXPECT_TRUE(w.shows("recipes-empty"));
  EXPECT_FALSE(Window::item(w.dump(), "recipes-retry"));
  w.click("recipe-new");
  EXPECT_TRUE(w.shows("recipe-chooser"));
  w.click("recipe-pick-shut");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "recipe-chooser"); }));
}

// A library of 2,000 generated materials: the Materials page counts,
// filters by format, sorts, groups and pages them through `library list`,
// and its list view scrolls the whole library; the view, sort and grouping
// come back after a restart.
TEST_F(ShellE2E, TheMaterialsPageBrowsesTwoThousandMaterials) {
  varo_desktop::testing::write_materials(t.lib, 2000);
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  const std::string total = "2003";  // with the fixture's three
  {
    Window w(t, *display);
    ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
    w.click("nav-library");
    ASSERT_TRUE(w.shows_text("page-count", total)) << read_or_empty(w.err);
    for (const char* name :
         {"doc-tile-8", "lib-pages-next", "chip-全部", "chip-PDF", "chip-网页", "chip-Markdown", "lib-type",
          "lib-day", "lib-folder", "lib-arrange", "lib-view-card"})
      EXPECT_TRUE(w.shows(name)) << name;
    EXPECT_FALSE(Window::item(w.dump(), "doc-tile-9"));  // nine to a page
    picture(w, "materials-2000");
    // One format: 500 PDFs, and grouping by format is refused meanwhile.
    w.click("chip-PDF");
    ASSERT_TRUE(w.shows_text("page-count", "500")) << read_or_empty(w.err);
    w.click("lib-arrange");
    ASSERT_TRUE(w.shows("lib-sort-2"));
    auto menu = w.dump();
    auto refused = Window::item(menu, "lib-group-1");
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->value("text", "").find("只看一种格式时分不出组"), std::string::npos);
    w.click("lib-sort-2");  // 标题
    EXPECT_TRUE(w.shows_text("lib-arrange", "标题"));
    w.click("lib-arrange");
    ASSERT_TRUE(w.shows("lib-group-2"));
    w.click("lib-group-2");  // 按文献类型
    EXPECT_TRUE(w.shows_text("lib-arrange", "标题 · 按文献类型"));
    EXPECT_TRUE(w.shows("lib-group-head-0"));
    picture(w, "materials-grouped");
    // All formats again, the second page.
    w.click("chip-全部");
    ASSERT_TRUE(w.shows_text("page-count", total));
    w.tap("lib-pages-next");
    EXPECT_TRUE(w.shows_text("lib-pages-box", "2")) << (picture(w, "materials-page2"), "");
    EXPECT_TRUE(w.shows_text("lib-pages-page", "/ 223"));
    // The list view: the whole library in one list.
    w.tap("lib-view-list");
    ASSERT_TRUE(w.shows("materials-rows"));
    EXPECT_TRUE(w.shows_text("lib-row-title-0", "号材料"));
    picture(w, "materials-list");
  }
  // The choices were written to the preferences and come back.
  auto prefs = read_or_empty(t.env.root() / "desktop.toml");
  EXPECT_NE(prefs.find("library_view = \"list\""), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("library_sort = \"title\""), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("library_group = \"item-type\""), std::string::npos) << prefs;
  Window again(t, *display);
  ASSERT_TRUE(again.shows("home-page")) << read_or_empty(again.err);
  again.click("nav-library");
  EXPECT_TRUE(again.shows("materials-rows"));
  EXPECT_TRUE(again.shows_text("lib-arrange", "标题 · 按文献类型"));
}

// The Settings sections: the system card's choices are written to the
// preferences and come back after a restart; the AI section's switch runs
// `engine use` and reads the engines again.
TEST_F(ShellE2E, SettingsSectionsKeepTheirChoicesAndTheEngineSwitchReachesVaro) {
  {
    Window w(t, *display);
    ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
    w.click("nav-settings");
    for (const char* name :
         {"settings-通用", "settings-偏好", "settings-引用", "settings-插件", "settings-AI", "settings-关于",
          "settings-system", "mb-on", "mb-off", "ap-light", "ap-dark", "ap-sys"})
      EXPECT_TRUE(w.shows(name)) << name;
    w.click("mb-off");
    w.click("ap-dark");
    EXPECT_TRUE(wait_until(
        [&] {
          auto prefs = read_or_empty(t.env.root() / "desktop.toml");
          return prefs.find("stay_in_menubar = false") != std::string::npos &&
                 prefs.find("appearance = \"dark\"") != std::string::npos;
        },
        10s))
        << read_or_empty(t.env.root() / "desktop.toml");
    picture(w, "settings-general");
    // The shortcut view stands in for the page until 返回.
    w.tap("keys-all");
    ASSERT_TRUE(w.shows("keys-group-5"));
    EXPECT_FALSE(Window::item(w.dump(), "settings-system"));
    {
      // Two shortcuts to a line.
      auto d = w.dump();
      auto group = Window::item(d, "keys-group-0"), row = Window::item(d, "shortcut-row");
      ASSERT_TRUE(group && row);
      EXPECT_DOUBLE_EQ((*row)["w"].get<double>(), (*group)["w"].get<double>() / 2);
    }
    picture(w, "settings-keys");
    w.click("keys-back");
    EXPECT_TRUE(w.shows("settings-system"));
    w.click("settings-AI");
    ASSERT_TRUE(w.shows_text("engine-summary", "正在用：云端引擎")) << read_or_empty(w.err);
    EXPECT_TRUE(w.shows("engine-cloud"));
    EXPECT_TRUE(w.shows("engine-detect-cloud"));
    w.click("engine-pick-local");
    ASSERT_TRUE(w.shows("engine-confirm"));
    picture(w, "settings-ai-confirm");
    w.click("engine-switch-ok");
    EXPECT_TRUE(w.shows_text("engine-summary", "正在用：本地引擎")) << read_or_empty(w.err);
    // The local engine is checked once the choices are read again.
    EXPECT_TRUE(w.shows("engine-status-local"));
    EXPECT_FALSE(Window::item(w.dump(), "engine-confirm"));
    picture(w, "settings-ai");
    // Recordings on their own choice: engine use --for audio.
    w.click("engine-more");
    ASSERT_TRUE(w.shows("engine-audio-prefer-local"));
    w.click("engine-audio-cloud");
    EXPECT_TRUE(w.shows_text("engine-summary", "录音用云端引擎")) << read_or_empty(w.err);
    picture(w, "settings-ai-kinds");
    // 偏好: the kinds varo lists, then one kind's built-in entries.
    w.click("settings-偏好");
    ASSERT_TRUE(w.shows("pref-card-improve")) << read_or_empty(w.err);
    EXPECT_TRUE(w.shows("pref-card-md2wechat"));
    {
      // Each kind's card leads with its icon in a 38 px tile.
      auto d = w.dump();
      auto tile = Window::item(d, "pref-card-md2wechat-tile");
      ASSERT_TRUE(tile);
      EXPECT_DOUBLE_EQ((*tile)["w"].get<double>(), 38.0);
      EXPECT_DOUBLE_EQ((*tile)["h"].get<double>(), 38.0);
      EXPECT_TRUE(Window::item(d, "pref-card-md2wechat-tile-icon")) << "the icon is drawn";
      auto card = Window::item(d, "pref-card-md2wechat");
      ASSERT_TRUE(card);
      EXPECT_DOUBLE_EQ((*card)["w"].get<double>(), 214.0) << "every card keeps its width";
    }
    picture(w, "settings-prefs");
    w.click("pref-card-translate");
    EXPECT_TRUE(w.shows_text("pref-kind-title", "翻译方向"));
    EXPECT_TRUE(w.shows("pref-mine-empty"));
    ASSERT_TRUE(w.shows("pref-builtin-0"));
    w.click("pref-builtin-0");
    EXPECT_TRUE(w.shows_text("pref-view", "原文")) << read_or_empty(w.err);
    picture(w, "settings-prefs-translate");
    w.click("pref-back");
    EXPECT_TRUE(w.shows("pref-card-improve"));
    w.click("settings-关于");
    EXPECT_TRUE(w.shows("version-line"));
    picture(w, "settings-about");
  }
  auto status = t.env.run({"engine", "status", "--json"});
  EXPECT_NE(status.out.find("\"default\":\"kestrel\""), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"transcribe\":\"cloud\""), std::string::npos) << status.out;
  // After a restart the window is dark again at once.
  Window again(t, *display);
  ASSERT_TRUE(again.shows("home-page")) << read_or_empty(again.err);
  EXPECT_TRUE(wait_until([&] { return picture(again, "home-dark") == 0x17161Au; }, 10s));
}

TEST_F(ShellE2E, KeysSwitchPagesAndTheActivityDrawerOpensFromItsChip) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.ask("key Ctrl+O");
  EXPECT_TRUE(w.shows("import-page"));
  w.ask("key Ctrl+K");
  EXPECT_TRUE(w.shows("search-page"));
  w.ask("key Ctrl+,");
  EXPECT_TRUE(w.shows("settings-page"));
  w.ask("key Alt+Left");
  EXPECT_TRUE(w.shows("search-page"));
  w.ask("key Ctrl+O");
  ASSERT_TRUE(w.shows("activity-chip"));
  w.click("activity-chip");
  ASSERT_TRUE(w.shows("activity-drawer"));
  EXPECT_TRUE(w.shows("activity-empty"));
  picture(w, "activity-empty");
  w.click("activity-close");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "activity-drawer"); }));
}

// A conversion that the test holds at its input: the drawer shows it
// running, and once the input flows it finishes and leaves the list.
TEST_F(ShellE2E, TheActivityDrawerShowsARunningConversion) {
  HeldPage held(t.env.work() / "慢网页.html",
                "<html><head><title>慢网页</title></head><body><h1>慢网页</h1><p>正文。</p></body></html>");
  ASSERT_TRUE(held.made());
  const fs::path& fifo = held.path();
  {
    Window w(t, *display, {fifo.string()});
    // Handed over, the input is classified and starts converting by itself.
    ASSERT_TRUE(w.shows("import-row-0")) << read_or_empty(w.err);
    picture(w, "import-files");
    w.click("activity-chip");
    ASSERT_TRUE(w.shows("activity-drawer"));
    EXPECT_TRUE(w.shows_text("activity-detail", "正在转换…")) << read_or_empty(w.err);
    picture(w, "activity-running");
    // Quitting now would cut the conversion short: the leave question asks.
    w.ask("key Ctrl+Q");
    ASSERT_TRUE(w.shows("leave-dialog"));
    EXPECT_TRUE(w.shows_text("leave-cancel", "不退出"));
    EXPECT_TRUE(w.shows_text("leave-ok", "仍然退出"));
    picture(w, "leave-dialog");
    w.click("leave-cancel");
    EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "leave-dialog"); }));
    EXPECT_TRUE(platform::process_alive(w.pid));
    held.flow();
    EXPECT_TRUE(w.shows("activity-empty", 60s)) << read_or_empty(w.err);
    EXPECT_TRUE(w.shows("notice"));
    picture(w, "activity-done");
    EXPECT_FALSE(Window::item(w.dump(), "activity-dismiss")) << "nothing failed, nothing to dismiss";
    held.release();
  }
  // The page went into the library.
  auto listed = t.env.run({"library", "list", t.lib.string(), "--json"});
  EXPECT_NE(listed.out.find("慢网页"), std::string::npos) << listed.out;
}

// A file varo cannot read fails; its row waits in the drawer until the
// user has seen it.
TEST_F(ShellE2E, AFailedConversionWaitsInTheDrawerUntilSeen) {
  auto bad = t.env.write("坏.pdf", "这不是 PDF");
  Window w(t, *display, {bad.string()});
  ASSERT_TRUE(w.shows("import-row-0")) << read_or_empty(w.err);
  w.click("activity-chip");
  ASSERT_TRUE(w.shows("activity-dismiss", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("activity-detail", "没转成："));
  picture(w, "activity-failed");
  w.click("activity-dismiss");
  EXPECT_TRUE(w.shows("activity-empty"));
}

// The library moves from the Settings page: the dry run's plan asks first,
// then the move runs and the page shows the new place.
TEST_F(ShellE2E, TheLibraryMovesFromTheSettingsPage) {
  fs::path dest = t.env.dir() / "moved";
  fs::create_directories(dest);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows_text("lib-place-path", t.lib.string()));
  w.click("lib-place-gear");
  ASSERT_TRUE(w.shows("move-start"));
  w.click("move-start");
  EXPECT_TRUE(w.shows_text("place-notice", "先写上要搬到哪个文件夹。"));
  ASSERT_TRUE(type_in_box(w, "", "move-dest", dest.string()));
  w.click("move-start");
  ASSERT_TRUE(w.shows("move-confirm-dialog")) << read_or_empty(w.err);
  picture(w, "move-confirm");
  w.ask("key Esc");  // Escape closes the question as 取消 does
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "move-confirm-dialog"); }));
  EXPECT_TRUE(fs::exists(t.lib / "docs")) << "cancelled: nothing moved";
  w.click("move-start");
  ASSERT_TRUE(w.shows("move-confirm-dialog"));
  w.click("move-ok");
  EXPECT_TRUE(w.shows_text("place-notice", "库已搬到 " + (dest / "lib").string(), 60s))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("lib-place-path", (dest / "lib").string()));
  EXPECT_TRUE(fs::exists(dest / "lib/docs"));
  picture(w, "moved");
  // The pages now read the library at its new place.
  w.click("nav-library");
  EXPECT_TRUE(w.shows("doc-tile-2"));
}

// A library with a folder of an older layout offers a tidy in a bar above
// the page; the tidy asks first, runs, and the bar goes away.
TEST_F(ShellE2E, AnOldLayoutOffersATidyThatRunsFromItsBar) {
  fs::create_directories(t.lib / "docs/2025-03-04/old");
  std::ofstream(t.lib / "docs/2025-03-04/old/old.md") << "# 旧笔记\n\n旧的。\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("tidy-offer")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("tidy-later"));
  picture(w, "tidy-offer");
  // Shown once: the library's marker is written with it.
  fs::path markers = t.env.root() / "desktop" / "tidy";
  EXPECT_TRUE(wait_until([&] { return fs::exists(markers) && !fs::is_empty(markers); }));
  // The location card offers the same tidy while it is needed.
  w.click("nav-settings");
  ASSERT_TRUE(w.shows_text("tidy-start", "整理…")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("tidy-hint", "此前导入的文档尚未按年、月、日归档。"));
  w.click("tidy-go");
  ASSERT_TRUE(w.shows("tidy-confirm-dialog")) << read_or_empty(w.err);
  EXPECT_EQ(w.dump()["page"], 9);
  picture(w, "tidy-confirm");
  w.click("tidy-ok");
  EXPECT_TRUE(w.shows_text("place-notice", "整理好了。", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "tidy-offer"); }));
  EXPECT_TRUE(fs::exists(t.lib / "docs/2025/2025-03/2025-03-04/old/old.md"));
  EXPECT_TRUE(w.shows("tidy-row")) << "the row stays beside the outcome of the run it began";
}

// While a `varo` child waits five seconds on the cloud, the window still
// draws and answers keys: the page switch, the load and its settle never
// wait on the window thread.
TEST_F(ShellE2E, AHeldRunNeverBlocksTheWindow) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  t.hold = true;
  w.click("nav-account");
  ASSERT_TRUE(w.shows("account-page"));
  ASSERT_TRUE(wait_until([&] { return t.waiting.load() > 0; }, 10s)) << "the account run reaches the cloud";
  // The card shows its loading state, or the account the window read as it
  // opened while the page's own reading waits.
  EXPECT_TRUE(wait_until(
      [&] {
        auto d = w.dump();
        const auto* name = Window::item(d, "account-name");
        if (!name) return false;
        const std::string text = name->value("text", "");
        return text.find("正在取账号…") != std::string::npos || text.find("林知远") != std::string::npos;
      },
      3s))
      << "the account card shows its loading state or what was read at the start";
  auto before = w.dump();
  w.ask("key Ctrl+K");
  EXPECT_TRUE(w.shows("search-page", 3s));
  auto after = w.dump();
  EXPECT_EQ(after["page"], 0);
  EXPECT_GT(after["frames"].get<int>(), before["frames"].get<int>()) << "the window drew the new page";
  EXPECT_GT(t.waiting.load(), 0) << "all of this happened while the run was still held";
  picture(w, "held-search");
  t.hold = false;
  w.click("nav-account");
  EXPECT_TRUE(w.shows_text("account-name", "林知远", 30s)) << read_or_empty(w.err);
  EXPECT_GE(t.held.load(), 1);
}

size_t docs_named(const fs::path& lib, const std::string& part) {
  size_t n = 0;
  for (const auto& d : fs::recursive_directory_iterator(lib / "docs"))
    if (d.path().extension() == ".md" && d.path().filename().string().find(part) != std::string::npos) ++n;
  return n;
}

// Files and a folder handed over at start, and a path typed into the link
// box: each is classified, converted with its state on its row, and a
// finished row opens its document.
TEST_F(ShellE2E, TheImportQueueClassifiesConvertsAndOpens) {
  auto page = t.env.write("页.html",
                          "<html><head><title>页</title></head><body><h1>页</h1><p>正文。</p></body></html>");
  auto note = t.env.write("夹/笔记.md", "# 笔记\n\n内容。\n");
  auto odd = t.env.write("奇怪.xyz", "?");
  auto typed = t.env.write(
      "二.html", "<html><head><title>二</title></head><body><h1>二</h1><p>另一页。</p></body></html>");
  Window w(t, *display, {page.string(), note.parent_path().string(), odd.string()});
  ASSERT_TRUE(w.shows("import-row-2")) << read_or_empty(w.err);
  // The folder's file comes first, then the files in the order given.
  EXPECT_TRUE(w.shows_text("import-status-2", "暂不支持这种文件"));
  ASSERT_TRUE(w.shows("import-open-0", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("import-open-1", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("import-counts", "2 份完成"));
  EXPECT_TRUE(w.shows("remove-finished"));
  ASSERT_TRUE(type_in_box(w, "nav-import", "import-link", typed.string()));
  w.click("import-link-add");
  ASSERT_TRUE(w.shows("import-open-3", 60s)) << read_or_empty(w.err);
  picture(w, "import-queue");
  EXPECT_EQ(docs_named(t.lib, "页"), 1u);
  EXPECT_EQ(docs_named(t.lib, "二"), 1u);
  w.click("import-open-1");
  EXPECT_TRUE(w.shows("document-page")) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows("remove-finished"));
  w.click("remove-finished");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "import-row-1"); }));
  EXPECT_TRUE(w.shows_text("import-status-0", "暂不支持这种文件"));
}

// A desktop killed while a conversion is held at its input: the next start
// shows the entry stopped, runs nothing by itself, and a retry converts it
// once.
TEST_F(ShellE2E, AKilledDesktopRestoresItsQueueWithNothingConvertedTwice) {
  HeldPage held(t.env.work() / "慢网页.html",
                "<html><head><title>慢网页</title></head><body><h1>慢网页</h1><p>正文。</p></body></html>");
  ASSERT_TRUE(held.made());
  const fs::path& fifo = held.path();
  fs::path lists = t.env.root() / "desktop" / "feeder";
  auto saved_in_flight = [&] {
    if (!fs::exists(lists)) return false;
    for (const auto& d : fs::directory_iterator(lists))
      if (read_or_empty(d.path()).find("in_flight") != std::string::npos) return true;
    return false;
  };
  {
    Window w(t, *display, {fifo.string()});
    ASSERT_TRUE(w.shows("import-row-0")) << read_or_empty(w.err);
    ASSERT_TRUE(wait_until(saved_in_flight)) << read_or_empty(w.err);
    picture(w, "import-in-flight");
    ASSERT_EQ(varo::testing::run_process({"/bin/kill", "-KILL", std::to_string(w.pid)}, t.env.env).exit_code,
              0);
    EXPECT_TRUE(wait_until([&] { return platform::child_try_wait(w.pid).has_value(); }, 10s));
    w.pid = -1;
  }
  {
    Window w(t, *display);
    ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
    w.click("nav-import");
    ASSERT_TRUE(w.shows_text("import-status-0", "已停止")) << read_or_empty(w.err);
    EXPECT_TRUE(w.shows("import-retry-0"));
    picture(w, "import-restored");
    EXPECT_EQ(docs_named(t.lib, "慢网页"), 0u);
    held.flow();
    w.click("import-retry-0");
    ASSERT_TRUE(w.shows("import-open-0", 60s)) << read_or_empty(w.err);
    EXPECT_EQ(docs_named(t.lib, "慢网页"), 1u);
    held.release();
  }
  EXPECT_EQ(docs_named(t.lib, "慢网页"), 1u);
}

// ---- the Document page ----

// A PDF made by pdflatex goes through the Import queue and opens in the
// reader: its Markdown laid out (headings, list, table, picture), the find
// bar marks the hits and steps through them, the right column shows the
// item record.
TEST_F(ShellE2E, AConvertedPdfOpensInTheReaderWithFindAndItsRecord) {
  auto pdf = t.env.dir() / "reader-sample.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", pdf);
  Window w(t, *display, {pdf.string()});
  ASSERT_TRUE(w.shows("import-open-0", 90s)) << read_or_empty(w.err);
  w.click("import-open-0");
  ASSERT_TRUE(w.shows("document-page")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  // Every segment laid out on screen together: the whole short paper.
  int headings = 0, items = 0, tables = 0;
  std::string plain;
  for (int i = 0; i < 40; ++i) {
    auto d = json::parse(w.ask("textdoc doc-seg-" + std::to_string(i)), nullptr, false);
    if (d.is_discarded()) break;
    headings += d["headings"].get<int>();
    items += d["items"].get<int>();
    tables += d["tables"].get<int>();
    plain += d["plain"].get<std::string>() + "\n";
  }
  EXPECT_GE(headings, 1) << plain;
  EXPECT_GE(items, 2) << plain;
  EXPECT_GE(tables, 1) << plain;
  // (Pictures are checked on a note below, whose picture is known.)
  // The title stands in the page's head, not again at the top of the body.
  EXPECT_TRUE(w.shows_text("doc-title", "Quantum Introduction")) << w.dump().dump();
  EXPECT_EQ(plain.find("Quantum Introduction"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("| alpha"), std::string::npos) << "the table shows as source: " << plain;
  // The right column: the record varo keeps for the material.
  EXPECT_TRUE(w.shows("doc-aside-col"));
  EXPECT_TRUE(w.shows_text("doc-aside-格式", "PDF")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("doc-aside-出处", "reader-sample.pdf"));
  EXPECT_TRUE(w.shows_text("doc-meta", "1 页"));
  EXPECT_TRUE(w.shows("doc-aside-创建时间"));
  // Find: "quantum" in any letter case, stepped through and wrapped.
  w.click("find-open");
  ASSERT_TRUE(w.shows("find-field"));
  w.ask("type quantum");
  ASSERT_TRUE(w.shows_text("find-count", "第 1 / ")) << read_or_empty(w.err);
  auto count_text = [&]() -> std::string {
    auto d = w.dump();
    for (const auto& i : d["items"])
      if (i["name"] == "find-count") return i.value("text", std::string());
    return std::string();
  };
  std::string first = count_text();
  ASSERT_NE(first.find("/ "), std::string::npos) << w.dump().dump();
  size_t total = std::stoul(first.substr(first.find("/ ") + 2));
  EXPECT_GE(total, 4u) << first;
  // Every hit is marked, the shown one more strongly.
  auto marks = [&](const char* key) {
    int n = 0;
    for (int i = 0; i < 40; ++i) {
      auto d = json::parse(w.ask("textdoc doc-seg-" + std::to_string(i)), nullptr, false);
      if (d.is_discarded()) break;
      n += d[key].get<int>();
    }
    return n;
  };
  EXPECT_TRUE(
      wait_until([&] { return marks("marks") == static_cast<int>(total) && marks("current") == 1; }, 10s))
      << marks("marks") << " marks, " << marks("current") << " current";
  w.ask("key Return");
  EXPECT_TRUE(w.shows_text("find-count", "第 2 / "));
  w.ask("key Shift+Return");
  w.ask("key Shift+Return");
  EXPECT_TRUE(w.shows_text("find-count", "第 " + std::to_string(total) + " / ")) << count_text();
  picture(w, "document-find");
  // Nothing matches: the bar says so and the marks go.
  w.ask("type zzz");
  EXPECT_TRUE(w.shows_text("find-count", "没找到"));
  EXPECT_TRUE(wait_until([&] { return marks("marks") == 0; }, 10s));
  // The source view shows the Markdown itself.
  w.ask("key Escape");
  w.click("doc-source");
  EXPECT_TRUE(wait_until([&] {
    auto d = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
    return !d.is_discarded() && d["headings"] == 0 &&
           d["plain"].get<std::string>().find("# ") != std::string::npos;
  })) << w.ask("textdoc doc-seg-0");
  // The aside toggle hides the column and is kept.
  w.click("doc-aside");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-aside-col"); }));
}

// A note whose picture sits beside it in the library: the reader draws the
// picture, resolved against the note's folder.
TEST_F(ShellE2E, TheReaderDrawsAPictureBesideTheNote) {
  auto note = t.env.write("图注.md",
                          "# 图注\n\n![示意图](images/pic.png)\n\n## 小节\n\n公式 $E=mc^2$。\n\n"
                          "![库外](../outside.png)\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(json::parse(added.out, nullptr, false).contains("results")) << added.out;
  fs::path body = json::parse(added.out)["results"][0]["output"].get<std::string>();
  fs::create_directories(body.parent_path() / "images");
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-picture.png",
                body.parent_path() / "images/pic.png");
  // A picture above the document's folder is there too, but not followed.
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-picture.png",
                body.parent_path().parent_path() / "outside.png");
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "图注"));
  ASSERT_TRUE(w.shows_text("doc-title", "图注")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-seg-0"));
  auto d = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
  ASSERT_FALSE(d.is_discarded());
  // The picture at once; the formula's picture may join it later.
  EXPECT_GE(d["images"].get<int>(), 2) << d.dump();
  EXPECT_EQ(d["headings"], 1) << d.dump();
  // The picture below the folder is read from its file, the one above it
  // from nowhere.
  std::vector<std::string> names;
  for (const auto& n : d["imageNames"]) names.push_back(n.get<std::string>());
  const std::string tail = "/images/pic.png";
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return n.rfind("file:///", 0) == 0 && n.size() > tail.size() &&
           n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
  })) << d.dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "data:,"), names.end()) << d.dump();
  for (const auto& n : names) EXPECT_EQ(n.find("outside"), std::string::npos) << n;
  // Laid out with the picture's own height once it is read (a missing
  // picture stays a small box).
  double h = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        auto shown = w.dump();
        auto seg = Window::item(shown, "doc-seg-0");
        h = seg ? (*seg)["h"].get<double>() : 0;
        return h > 200;
      },
      10s))
      << h << " " << body << " " << w.ask("textdoc doc-seg-0");
  picture(w, "document-picture");
}

// The cloud stand-in as its own process, on a loopback port it picks.
struct StandIn {
  int pid = -1;
  std::string url;
  explicit StandIn(const fs::path& dir) {
    fs::path program =
        varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_cloud_standin";
    if (!fs::exists(program)) return;
    platform::SpawnOptions so;
    so.stdout_path = (dir / "standin.out").string();
    so.stderr_path = (dir / "standin.err").string();
    fs::path port_file = dir / "standin.port";
    pid = platform::spawn_detached({program.string(), "--port-file", port_file.string()}, so);
    if (!wait_until([&] { return read_or_empty(port_file).find('\n') != std::string::npos; }, 20s)) return;
    std::string port = read_or_empty(port_file);
    url = "http://127.0.0.1:" + port.substr(0, port.size() - 1);
  }
  ~StandIn() {
    if (pid > 0) end_process(pid);
  }
};

fs::path library_doc(const fs::path& lib, const std::string& name) {
  for (const auto& e : fs::recursive_directory_iterator(lib / "docs"))
    if (e.path().filename() == name) return e.path();
  return {};
}

// A long note left halfway opens again at the same place.
TEST_F(ShellE2E, TheReaderOpensADocumentWhereItWasLeft) {
  std::string text = "# 长文\n\n";
  for (int i = 0; i < 60; ++i) {
    text += "## 第 " + std::to_string(i) + " 节\n\n";
    for (int k = 0; k < 30; ++k)
      text += "第 " + std::to_string(i) + " 节的正文，写得长一些，让每一节都有好几行。";
    text += "\n\n";
  }
  auto note = t.env.write("长文.md", text);
  ASSERT_EQ(t.env.run({"library", "add", t.lib.string(), note.string(), "--json"}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "长文"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  // Only the segments near the view exist.
  EXPECT_FALSE(Window::item(w.dump(), "doc-seg-6"));
  auto moved = json::parse(w.ask("scrollbench doc-body-scroll 30 300"), nullptr, false);
  ASSERT_TRUE(moved.is_object() && moved.value("content_y", 0.0) > 5000) << moved.dump();
  EXPECT_FALSE(Window::item(w.dump(), "doc-seg-0"));
  // Left at once, before the reader's own report of its place is due.
  w.click("doc-back");
  ASSERT_TRUE(w.shows("doc-tile-0"));
  w.click("doc-tile-0");
  ASSERT_TRUE(w.shows("document-page"));
  // Back at the segment it was left in.
  ASSERT_TRUE(w.shows("doc-seg-3")) << "the reader opens where it was left";
  EXPECT_FALSE(Window::item(w.dump(), "doc-seg-0")) << read_or_empty(w.err);
}

// ---- the Cards page ----

// Cards made by `varo kb make-cards` against the cloud stand-in show on the
// Cards page; one opens in its detail with its source, the source opens
// the material, and back leads to the card and then to the list.
TEST_F(ShellE2E, CardsMadeByKbOpenInTheirDetailWithTheirSource) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  fs::path source = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(source.empty());
  // The cards are made against the stand-in; the window then runs as before.
  auto saved = t.env.env;
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto made = t.env.run({"kb", "make-cards", source.string(), "--yes", "--json"});
  t.env.env = saved;
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-cards")) << read_or_empty(w.err);
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("card-1")) << "the hand-written card and at least one made one";
  // The kind chips: 全部 and the kinds the made cards have; a kind narrows
  // the list, 全部 brings the rest back.
  ASSERT_TRUE(w.shows("cards-chip-all"));
  std::string kind_chip;
  auto chips_shown = w.dump();
  for (const auto& i : chips_shown["items"]) {
    std::string name = i["name"];
    if (name.rfind("cards-chip-", 0) == 0 && name != "cards-chip-all" && name != "cards-chip-more")
      kind_chip = name;
  }
  ASSERT_FALSE(kind_chip.empty()) << w.dump().dump();
  auto rows = [&] {
    int n = 0;
    auto d = w.dump();
    for (int i = 0; i < 20; ++i)
      if (Window::item(d, "card-" + std::to_string(i))) n = i + 1;
    return n;
  };
  int all_rows = rows();
  w.click(kind_chip);
  EXPECT_TRUE(wait_until([&] { return rows() > 0 && rows() < all_rows; })) << all_rows;
  w.click("cards-chip-all");
  EXPECT_TRUE(wait_until([&] { return rows() == all_rows; }));
  // The made card: the row whose detail names a source.
  bool opened = false;
  for (int i = 0; i < 10 && !opened; ++i) {
    auto shown = w.dump();
    if (!Window::item(shown, "card-" + std::to_string(i))) break;
    w.click("card-" + std::to_string(i));
    ASSERT_TRUE(w.shows("card-aside")) << read_or_empty(w.err);
    ASSERT_TRUE(w.shows("doc-seg-0"));
    opened = w.shows("card-source-0", 10s);
    if (!opened) {
      EXPECT_TRUE(w.shows_text("card-back", "卡片"));
      w.click("card-back");
      ASSERT_TRUE(w.shows("cards-list"));
    }
  }
  ASSERT_TRUE(opened) << "no card names its source";
  EXPECT_TRUE(w.shows("card-kind"));
  picture(w, "card-detail");
  w.click("card-source-0");
  ASSERT_TRUE(w.shows_text("doc-title", "量子计算导论")) << read_or_empty(w.err);
  w.click("doc-back");
  ASSERT_TRUE(w.shows("card-source-0")) << "back from the source leads to the card";
  w.click("card-back");
  EXPECT_TRUE(w.shows("cards-list"));
  EXPECT_FALSE(Window::item(w.dump(), "card-aside"));
}

// A topic made by `varo kb make-topic` against the stand-in shows on the
// Topics page, opens with its chapters, and a chapter reads in the reader.
TEST_F(ShellE2E, ATopicMadeByKbOpensWithItsChapters) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty() || b.empty());
  auto saved = t.env.env;
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto made =
      t.env.run({"kb", "make-topic", a.string(), b.string(), "--title", "两份笔记的专题", "--yes", "--json"});
  t.env.env = saved;
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  fs::path out_dir = t.env.dir() / "exports";
  fs::create_directories(out_dir);
  ASSERT_EQ(t.env.run({"config", "export-dir", out_dir.string()}).exit_code, 0);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topics-filter"));
  // On a busy machine the first click can come before the box takes the
  // focus, and the typing is lost: type again (over what is there) until the
  // box holds the words.
  auto typed = type_in_box(w, "nav-topics", "topics-filter", "两份笔记");
  ASSERT_TRUE(typed) << read_or_empty(w.err);
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    int tiles = 0;
    for (const auto& i : d.value("items", json::array()))
      if (i["name"] == "topic-tile-pick") ++tiles;
    return tiles == 1;
  })) << read_or_empty(w.err);
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-1")) << read_or_empty(w.err);
  EXPECT_EQ(w.dump()["page"], 7);
  EXPECT_TRUE(w.shows_text("chapter-position", "导语"));
  // The steps go from the lead through the chapters and stop at the last.
  w.click("toc-0");
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  w.click("chapter-next");
  ASSERT_TRUE(w.shows_text("chapter-position", "第 1 / ")) << read_or_empty(w.err);
  picture(w, "topic-made");
  w.click("chapter-prev");
  EXPECT_TRUE(w.shows_text("chapter-position", "导语"));
  // The whole topic exports to one file in the export folder.
  w.click("topic-export");
  ASSERT_TRUE(w.shows("topic-export-html")) << read_or_empty(w.err);
  w.click("topic-export-html");
  ASSERT_TRUE(w.shows_text("notice-text", "专题已导出", 60s)) << read_or_empty(w.err);
  bool exported = false;
  for (const auto& e : fs::directory_iterator(out_dir))
    exported = exported || e.path().extension() == ".html";
  EXPECT_TRUE(exported);
  // A source opens as a material; back returns to the topic and its chapter.
  w.click("topic-source-0");
  ASSERT_TRUE(w.shows("doc-back")) << read_or_empty(w.err);
  EXPECT_EQ(w.dump()["page"], 4);
  w.click("doc-back");
  EXPECT_TRUE(w.shows("toc-1"));
  EXPECT_EQ(w.dump()["page"], 7);
  // The crumb names the page the topic came from and leads back to it.
  EXPECT_TRUE(w.shows_text("crumb-topics", "专题"));
  w.click("crumb-topics");
  EXPECT_TRUE(w.shows("topics-filter"));
  EXPECT_EQ(w.dump()["page"], 6);
}

// An empty Cards page says how cards come about; while the cloud cannot say
// whether they can be made, it offers to ask again.
TEST_F(ShellE2E, AnEmptyCardsPageSaysHowCardsAreMade) {
  fs::remove(t.lib / "cards/qubit.md");
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-cards")) << read_or_empty(w.err);
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("cards-empty")) << read_or_empty(w.err);
  // The loopback cloud answers no capability list.
  ASSERT_TRUE(w.shows_text("cards-empty-text", "暂时确认不了能否生成")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("cards-empty-retry"));
  EXPECT_FALSE(Window::item(w.dump(), "cards-chips"));
  picture(w, "cards-empty");
  w.click("cards-empty-retry");
  EXPECT_TRUE(w.shows_text("cards-empty-text", "卡片由素材生成"));
}

// ---- the AI panel ----

// The panel prices a translation with the stand-in, waits for 开始, runs
// the run that carries the quote back and shows the translation it wrote.
TEST_F(ShellE2E, TheAiPanelQuotesATranslationAndShowsItOnceConfirmed) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  fs::path doc = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(doc.empty());
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-translate"));
  w.click("ai-open-translate");
  ASSERT_TRUE(w.shows_text("ai-title", "AI 翻译")) << read_or_empty(w.err);
  // A Chinese text goes into English by default; the quote is the stand-in's.
  ASSERT_TRUE(w.shows_text("ai-status", "预扣")) << read_or_empty(w.err);
  picture(w, "ai-panel");
  EXPECT_FALSE(fs::exists(doc.parent_path() / "量子_en.md")) << "nothing runs before 开始";
  // Another language prices again.
  w.click("ai-lang-ja");
  ASSERT_TRUE(w.shows_text("ai-status", "预扣"));
  w.click("ai-lang-en");
  ASSERT_TRUE(w.shows_text("ai-status", "预扣"));
  w.click("ai-go");
  // The reader switches to the translation the run wrote.
  ASSERT_TRUE(wait_until([&] { return fs::exists(doc.parent_path() / "量子_en.md"); }, 60s))
      << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-version-back"));
  EXPECT_TRUE(w.shows_text("doc-seg-0", "〔en〕")) << "the stand-in's translation is shown";
  EXPECT_FALSE(Window::item(w.dump(), "ai-panel"));
  picture(w, "ai-done");
  w.click("doc-version-back");
  EXPECT_TRUE(wait_until([&] {
    auto d = w.dump();
    auto seg = Window::item(d, "doc-seg-0");
    return seg && seg->value("text", std::string()).find("〔en〕") == std::string::npos;
  }));
  // Cancelling a panel runs nothing.
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-summarize"));
  w.click("ai-open-summarize");
  ASSERT_TRUE(w.shows("ai-depth-简要"));
  w.click("ai-dialog-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ai-panel"); }));
  // A run that fails (the cloud is gone after the quote) waits in the
  // activity drawer with its message.
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-summarize"));
  w.click("ai-open-summarize");
  ASSERT_TRUE(w.shows_text("ai-status", "预扣")) << read_or_empty(w.err);
  end_process(standin.pid);
  standin.pid = -1;
  w.click("ai-go");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ai-panel"); }, 60s));
  w.click("nav-import");
  ASSERT_TRUE(w.shows("activity-chip"));
  w.click("activity-chip");
  EXPECT_TRUE(w.shows_text("activity-detail", "AI 摘要没做成", 60s)) << read_or_empty(w.err);
  picture(w, "ai-failed-activity");
}

}  // namespace
}  // namespace varo_desktop

// ---- library upkeep ----

namespace varo_desktop {
namespace {

// A note another program saves into the library folder reaches the index
// through the folder watch and shows on the Materials page without a click
// (within the 30 seconds that space folder-change runs, counted from the
// run the window made when it started watching).
TEST_F(ShellE2E, AFileSavedIntoTheLibraryFolderShowsOnTheMaterialsPage) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-recent-2")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  EXPECT_EQ(Window::item(w.dump(), "doc-tile-3"), nullptr);
  auto folder = t.lib / "docs/2026/2026-02/2026-02-03/outside";
  fs::create_directories(folder);
  std::ofstream(folder / "outside.md") << "# 外面写的\n\n别的程序存进来的笔记。\n";
  EXPECT_TRUE(w.shows("doc-tile-3", 60s)) << read_or_empty(w.err);
  picture(w, "materials-after-outside-change");
}

// A search saved from the Search page narrows the Materials page, is
// renamed there, goes to the recycle bin and comes back from the notice.
TEST_F(ShellE2E, SavedSearchesAreSavedRenamedTrashedAndRestoredFromTheWindow) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-recent-2")) << read_or_empty(w.err);
  auto listed = [&] {
    return json::parse(t.env.run({"library", "saved-search", "list", t.lib.string(), "--json"}).out, nullptr,
                       false)["searches"];
  };
  w.click("nav-search");
  ASSERT_TRUE(type_in_box(w, "nav-search", "search-box", "量子"));
  ASSERT_TRUE(w.shows("search-save-open"));
  w.click("search-save-open");
  ASSERT_TRUE(w.shows("search-save-name"));
  w.click("search-save");
  ASSERT_TRUE(w.shows_text("search-save-status", "已保存，在素材页「保存的搜索」里打开"));
  picture(w, "search-saved");
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_EQ(listed()[0]["name"], "量子");

  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  w.click("lib-saved");
  ASSERT_TRUE(w.shows("lib-saved-1"));
  w.click("lib-saved-1");
  ASSERT_TRUE(w.shows_text("saved-current", "量子"));
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "doc-tile-1") == nullptr; }));
  EXPECT_TRUE(w.shows("doc-tile-0"));
  // Renamed in its own box.
  w.click("saved-rename-open");
  ASSERT_TRUE(w.shows("saved-rename-name"));
  EXPECT_EQ(w.ask("key Ctrl+A"), "ok");
  w.ask("type 量子计算");
  w.click("saved-rename-ok");
  ASSERT_TRUE(w.shows_text("saved-current", "量子计算"));
  EXPECT_TRUE(w.shows_text("notice-text", "已改名为「量子计算」"));
  picture(w, "materials-saved-search");
  EXPECT_EQ(listed()[0]["name"], "量子计算");
  // To the recycle bin: the list shows everything again.
  w.click("saved-trash");
  ASSERT_TRUE(w.shows_text("notice-text", "「量子计算」已放进回收站"));
  EXPECT_TRUE(w.shows("doc-tile-2"));
  EXPECT_TRUE(listed().empty());
  // And back through the notice's action.
  w.click("toast-act");
  ASSERT_TRUE(w.shows_text("notice-text", "「量子计算」已取回"));
  EXPECT_EQ(listed().size(), 1u);
  w.click("lib-saved");
  EXPECT_TRUE(w.shows("lib-saved-1"));
}

// The Settings page backs up by hand and switches automatic backup on
// behind its confirmation, against the stand-in cloud's storage.
TEST_F(ShellE2E, TheSettingsPageBacksUpAndSwitchesAutomaticBackupOn) {
  varo_desktop::testing::CloudProcess cloud(t.env.dir());
  ASSERT_FALSE(cloud.url.empty());
  cloud.sign_in(t.env, t.lib);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("backup-on")) << read_or_empty(w.err);
  auto chosen = [&](const char* id) {
    auto d = w.dump();
    auto* i = Window::item(d, id);
    return i && i->value("checked", false);
  };
  EXPECT_TRUE(chosen("backup-off"));
  EXPECT_FALSE(chosen("backup-on"));
  EXPECT_TRUE(w.shows_text("settings-backup-line-0", "这台电脑还没备份过"));
  // The card stands below the fold.
  w.tap("backup-now");
  // The status read after the run names when this computer backed up.
  EXPECT_TRUE(wait_until(
      [&] {
        auto d = w.dump();
        for (const auto& i : d["items"])
          if (i["name"] == "settings-backup-line-0" && i.value("text", "").rfind("20", 0) == 0) return true;
        return false;
      },
      60s))
      << read_or_empty(w.err);
  EXPECT_EQ(w.ask("reveal backup-on"), "ok");
  // 关 is already so: a click on it asks nothing.
  w.click("backup-off");
  EXPECT_EQ(Window::item(w.dump(), "backup-dialog"), nullptr);
  w.click("backup-on");
  // The question is the window's one dialog, over the page.
  ASSERT_TRUE(w.shows("backup-dialog")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "每 30 分钟把库里的素材"));
  ASSERT_TRUE(w.shows_text("backup-ask-ok", "开启并备份"));
  picture(w, "settings-backup-ask");
  w.click("backup-ask-ok");
  EXPECT_TRUE(wait_until([&] { return chosen("backup-on"); }, 60s));
  EXPECT_FALSE(chosen("backup-off"));
  EXPECT_TRUE(w.shows_text("settings-backup-line-2", "已开启"));
  auto status = json::parse(t.env.run({"backup", "status", "--json"}).out, nullptr, false);
  EXPECT_EQ(status.value("auto_backup", false), true);
  EXPECT_GE(status.value("snapshots", 0), 1);
  picture(w, "settings-backup");
  // Restored into a new folder typed in, behind its confirmation, once the
  // backup started by the switch has ended (a restore waits for it).
  ASSERT_TRUE(w.shows("backup-now", 60s));
  fs::path into = t.env.dir() / "取回";
  w.tap("backup-restore-folder");
  w.ask("type " + into.string());
  w.click("backup-restore");
  ASSERT_TRUE(w.shows_text("backup-ask-ok", "开始取回"));
  EXPECT_TRUE(w.shows_text("dialog-body", "放在：" + into.string()));
  w.click("backup-ask-ok");
  // The restore is the window's dialog too, to its end.
  ASSERT_TRUE(w.shows("backup-restore-dialog")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("dialog-body", "这是一份新取回的库", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", into.string()));
  EXPECT_TRUE(w.shows_text("backup-restore-reveal", "在资源管理器中显示"));
  EXPECT_TRUE(fs::exists(into));
  picture(w, "settings-backup-restored");
  // Escape closes the ended restore as 关闭 does.
  EXPECT_EQ(w.ask("key Esc"), "ok");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "backup-restore-dialog"); }))
      << w.dump().dump();
  // Deleted from the cloud; the library stays.
  ASSERT_TRUE(w.shows("backup-delete"));
  w.tap("backup-delete");
  ASSERT_TRUE(w.shows_text("backup-ask-ok", "删除云端备份"));
  w.click("backup-ask-ok");
  EXPECT_TRUE(w.shows_text("backup-message", "云端的备份删掉了", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(fs::exists(t.lib / "docs"));
}

// The 插件 section lists a browser paired the way the extension pairs,
// revokes it and reconnects it through varo.
TEST_F(ShellE2E, TheExtensionSectionRevokesAndReconnectsAPairedBrowser) {
  ASSERT_FALSE(varo_desktop::testing::pair_browser(t.env).empty());
  // The extension's download place: a closed loopback port.
  t.env.env["ORAV_UPDATE_URL"] = "http://127.0.0.1:1";
  // A port of this run's own, free now and below the range the system hands
  // out to other tests' loopback servers, so that nothing else holds it.
  uint16_t clip_port = static_cast<uint16_t>(20000 + platform::current_pid() % 12000);
  while (!platform::loopback_port_bindable(clip_port) && clip_port < 32000) ++clip_port;
  std::ofstream(t.env.root() / "desktop.toml") << "clip_port = " << clip_port << "\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-插件"));
  w.click("settings-插件");
  auto listed = json::parse(t.env.run({"clip", "paired", "--json"}).out, nullptr, false);
  ASSERT_EQ(listed["browsers"].size(), 1u);
  const std::string id = listed["browsers"][0].value("id", "");
  ASSERT_TRUE(w.shows_text("clip-browser-" + id, "Chrome")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("clip-time-" + id, "还没用过"));
  // A browser is connected: the service starts with the window.
  EXPECT_TRUE(w.shows_text("clip-service-status", "收藏服务在运行", 30s)) << read_or_empty(w.err);
  w.click("clip-origin-" + id);
  EXPECT_TRUE(w.shows_text("clip-origin-line-" + id, "扩展来源：chrome-extension://"));
  EXPECT_TRUE(w.shows_text("clip-origin-" + id, "收起详情"));
  picture(w, "settings-extension");
  w.click("clip-revoke-" + id);
  EXPECT_TRUE(w.shows_text("clip-outcome", "已撤销，要再用就点「重新连接」。"));
  EXPECT_TRUE(w.shows_text("clip-time-" + id, "已撤销"));
  EXPECT_FALSE(w.shows("clip-origin-line-" + id, 1s)) << "the revoke closed the details";
  auto paired = json::parse(t.env.run({"clip", "paired", "--json"}).out, nullptr, false);
  ASSERT_EQ(paired["browsers"].size(), 1u);
  EXPECT_EQ(paired["browsers"][0].value("revoked", false), true);
  w.click("clip-reconnect-" + id);
  EXPECT_TRUE(w.shows_text("clip-outcome", "已重新连接，插件下次打开就连上。"));
  // The extension cannot be fetched here: the card says why.
  EXPECT_TRUE(w.shows("clip-ext-chrome"));
  w.click("clip-ext-manual");
  ASSERT_TRUE(w.shows_text("clip-ext-pack", "准备插件"));
  EXPECT_TRUE(w.shows("clip-ext-step-2"));
  w.click("clip-ext-pack");
  EXPECT_TRUE(w.shows_text("clip-ext-line", "没准备成：", 60s));
  EXPECT_TRUE(w.shows_text("clip-ext-pack", "准备插件"));
}

// After the library moves from the window, the folder watch follows it:
// a note saved at the new place shows on the Materials page, and saved
// searches are read from there.
TEST_F(ShellE2E, AfterAMoveTheFolderWatchFollowsTheLibrary) {
  fs::path dest = t.env.dir() / "moved";
  fs::create_directories(dest);
  ASSERT_EQ(t.env
                .run({"library", "saved-search", "save", t.lib.string(), "--name", "量子", "--search", "量子",
                      "--json"})
                .exit_code,
            0);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  // 搬到这里 waits for the library's place to be read; a click before does nothing.
  ASSERT_TRUE(w.shows("settings-place-line-0"));
  ASSERT_TRUE(w.shows_text("lib-place-path", t.lib.string()));
  w.click("lib-place-gear");
  ASSERT_TRUE(w.shows("move-dest"));
  ASSERT_TRUE(type_in_box(w, "", "move-dest", dest.string()));
  w.click("move-start");
  ASSERT_TRUE(w.shows("move-confirm-dialog", 60s)) << read_or_empty(w.err);
  w.click("move-ok");
  ASSERT_TRUE(w.shows_text("lib-place-path", (dest / "lib").string(), 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  w.click("lib-saved");
  EXPECT_TRUE(w.shows("lib-saved-1")) << "the saved search moved with the library";
  w.ask("key Esc");
  auto folder = dest / "lib/docs/2026/2026-03/2026-03-04/later";
  fs::create_directories(folder);
  std::ofstream(folder / "later.md") << "# 搬家以后写的\n\n新位置的笔记。\n";
  EXPECT_TRUE(w.shows("doc-tile-3", 60s)) << read_or_empty(w.err);
  picture(w, "materials-after-move-change");
}

// The writing-preference editor: an own entry is written, renamed and
// removed from the window, each change checked in what varo lists.
std::optional<std::pair<std::string, std::string>> own_improve(varo_desktop::testing::TestLibrary& t) {
  auto list = json::parse(t.env.run({"prefs", "list", "--json", "--kind", "improve"}).out, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  for (const auto& r : list)
    if (r.value("source", "") == "mine") return std::make_pair(r.value("slug", ""), r.value("name", ""));
  return std::nullopt;
}

TEST_F(ShellE2E, AWritingPreferenceIsMadeChangedAndRemovedFromTheWindow) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-偏好"));
  w.click("settings-偏好");
  ASSERT_TRUE(w.shows("pref-card-improve")) << read_or_empty(w.err);
  // The editor lies below the fold once the lists fill the page.
  w.click("pref-card-improve");
  ASSERT_TRUE(w.shows("pref-new"));
  w.tap("pref-new");
  ASSERT_TRUE(w.shows("pref-name"));
  w.tap("pref-name");
  EXPECT_EQ(w.ask("type 口语改写"), "ok");
  w.tap("pref-content");
  EXPECT_EQ(w.ask("type 改成口语"), "ok");
  ASSERT_TRUE(w.shows("pref-unsaved"));
  // varo refuses a prompt without its placeholder: the editor stays open
  // with the reason and the typed text.
  w.tap("pref-save");
  EXPECT_TRUE(w.shows_text("pref-error", "没存上：")) << read_or_empty(w.err);
  EXPECT_FALSE(own_improve(t).has_value());
  w.tap("pref-content");
  EXPECT_EQ(w.ask("type ：{{text}}"), "ok");
  EXPECT_TRUE(w.shows_text("pref-content", "改成口语：{{text}}"));
  picture(w, "settings-prefs-new");
  w.tap("pref-save");
  std::string slug;
  ASSERT_TRUE(wait_until(
      [&] {
        auto own = own_improve(t);
        if (own && own->second == "口语改写") slug = own->first;
        return !slug.empty();
      },
      20s))
      << read_or_empty(w.err);
  auto shown = t.env.run({"prefs", "show", "--json", "--", "improve", slug});
  EXPECT_NE(shown.out.find("改成口语：{{text}}"), std::string::npos) << shown.out;
  // The saved editor closes; the row opens it again with what was read.
  ASSERT_TRUE(w.shows("pref-edit-" + slug)) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "pref-editor"));
  w.tap("pref-edit-" + slug);
  ASSERT_TRUE(w.shows_text("pref-content", "改成口语")) << read_or_empty(w.err);
  w.tap("pref-name");
  EXPECT_EQ(w.ask("type 版"), "ok");
  w.tap("pref-save");
  EXPECT_TRUE(wait_until(
      [&] {
        auto own = own_improve(t);
        return own && own->second == "口语改写版";
      },
      20s))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("pref-name-" + slug, "口语改写版"));
  // Leaving the page with an unsaved edit asks first; 继续编辑 keeps it.
  w.tap("pref-edit-" + slug);
  ASSERT_TRUE(w.shows_text("pref-content", "改成口语")) << read_or_empty(w.err);
  w.tap("pref-name");
  EXPECT_EQ(w.ask("type 草"), "ok");
  ASSERT_TRUE(w.shows("pref-unsaved"));
  w.click("nav-home");
  ASSERT_TRUE(w.shows("discard-keep")) << read_or_empty(w.err);
  w.click("discard-keep");
  EXPECT_TRUE(w.shows_text("pref-name", "口语改写版草"));
  w.tap("pref-cancel");
  // 删除 asks first; only 确定删除 removes.
  w.tap("pref-rm-" + slug);
  ASSERT_TRUE(w.shows("pref-rm-yes-" + slug));
  EXPECT_TRUE(own_improve(t).has_value());
  picture(w, "settings-prefs-remove");
  w.tap("pref-rm-yes-" + slug);
  EXPECT_TRUE(wait_until([&] { return !own_improve(t).has_value(); }, 20s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("pref-mine-empty")) << read_or_empty(w.err);
}

// ---- the sign-in gate ----

// Without a saved sign-in the window opens on the gate; "登录 / 注册" runs
// the stand-in's device-code sign-in, the browser (a stand-in that records
// the address and loads the page) opens the authorization page, the library
// opens, and the shell's sign-out brings the gate back.
TEST_F(ShellE2E, TheGateSignsInThroughTheBrowserAndTheShellSignsOut) {
  varo_desktop::testing::CloudProcess cloud(t.env.dir());
  ASSERT_FALSE(cloud.url.empty());
  std::ofstream(t.env.root() / "profiles/default/config.toml")
      << "[account]\nvault_dir = \"" << t.lib.string() << "\"\n";
  t.env.env["ORAV_CLOUD_URL"] = cloud.url;
  t.env.env.erase("ORAV_TOKEN");
  fs::path bin = t.env.dir() / "browser", opened = t.env.dir() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string()
                                  << "'\ncurl -s -o /dev/null \"$1\"\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  t.env.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");

  Window w(t, *display);
  ASSERT_TRUE(w.shows_text("login", "登录 / 注册")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("gate-footnote"));
  picture(w, "gate-signed-out");
  w.click("login");
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err) << (picture(w, "gate-signing-in"), "");
  EXPECT_FALSE(Window::item(w.dump(), "login"));
  EXPECT_TRUE(wait_until([&] { return !read_or_empty(opened).empty(); }, 10s));
  EXPECT_EQ(read_or_empty(opened).rfind(cloud.url + "/device?code=VARO-", 0), 0u) << read_or_empty(opened);
  picture(w, "gate-library-open");

  w.click("nav-account");
  ASSERT_TRUE(w.shows("acct-logout"));
  w.click("acct-logout");
  ASSERT_TRUE(w.shows_text("login", "登录 / 注册")) << read_or_empty(w.err);
  picture(w, "gate-after-sign-out");
  auto status = t.env.run({"auth", "status", "--json"});
  EXPECT_NE(status.out.find("\"logged_in\":false"), std::string::npos) << status.out;
}

// The 软件更新 row checks the stand-in's update manifest: this copy was not
// put there by the installer, so a newer build is reported, not fetched.
TEST_F(ShellE2E, TheAboutRowFindsANewerRelease) {
  const fs::path releases = t.env.dir() / "releases";
  varo_desktop::testing::CloudProcess cloud(t.env.dir(), releases);
  ASSERT_FALSE(cloud.url.empty());
  std::ofstream(releases / "version.json")
      << R"({"version": "9.0.0", "desktop_win_x64": {"version": "9.0.0", "url": "/varo/d.exe", "sha256": ")"
      << std::string(64, 'a') << "\"}}";
  t.env.env["ORAV_UPDATE_URL"] = cloud.url;
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-关于"));
  w.click("settings-关于");
  ASSERT_TRUE(w.shows_text("upd-act", "检查更新"));
  w.click("upd-act");
  EXPECT_TRUE(w.shows_text("update-status", "varo 有新版本 v9.0.0，但这份不能自动更新：请到官网下载新版安装"))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("upd-act", "去官网下载"));
  picture(w, "settings-update-blocked");
  EXPECT_NE(read_or_empty(w.err).find("有新版 v9.0.0，但这份不能自动更新：这份 varo 不自己换新版"),
            std::string::npos);
}

// ---- the Recipes page ----

// A recipe of the user with a required parameter runs from its card: the
// folder comes from the open dialog, the run form asks for the value, the
// check passes, the run's line says where the output went. A built-in
// recipe opens its view with its steps, and a billed one asks before it
// runs; the user's recipe goes to the recycle bin from its card.
TEST_F(ShellE2E, ARecipeRunsFromItsCardAfterItsFormAndCheck) {
  fs::path notes = t.env.work() / "notes";
  fs::create_directories(notes);
  std::ofstream(notes / "a.md") << "# 甲\n\n第一段。\n";
  std::ofstream(notes / "b.md") << "# 乙\n\n第二段。\n";
  auto recipe =
      t.env.write("notes-lint.yaml",
                  "name: notes-lint\ndescription: \"合并笔记再排版\"\nparams:\n  - name: who\n"
                  "    description: \"署名\"\n    required: true\nsteps:\n  - id: merge\n"
                  "    run: tools.merge\n    with: [\"{{ input }}\"]\n    produces: md\n  - id: tidy\n"
                  "    run: tools.lint\n    with: [\"{{ steps.merge.output }}\"]\n    produces: md\n"
                  "output: \"{{ steps.tidy.output }}\"\n");
  ASSERT_EQ(t.env.run({"recipe", "save", "--json", recipe.string()}).exit_code, 0);
  fs::path pdf = t.env.work() / "paper.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", pdf);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  // Cards of the built-in tab reach below the fold.
  w.click("nav-recipes");
  ASSERT_TRUE(w.shows("recipe-run-notes-lint")) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("pick " + notes.string()), "ok");
  w.click("recipe-run-notes-lint");
  ASSERT_TRUE(w.shows("recipe-run-form-dialog")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "先填好这几项再跑。"));
  EXPECT_TRUE(w.shows_text("run-next", "下一步"));
  w.click("run-next");
  EXPECT_TRUE(w.shows_text("dialog-error", "「who」要填。"));
  w.click("recipe-param-0");
  EXPECT_EQ(w.ask("type 我"), "ok");
  picture(w, "recipes-run-form");
  w.click("run-next");
  ASSERT_TRUE(w.shows_text("recipe-last-notes-lint", "做好了：", 60s)) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "recipe-run-form-dialog"));
  std::string line;
  auto shown = w.dump();
  for (const auto& i : shown["items"])
    if (i["name"] == "recipe-last-notes-lint" && line.empty()) line = i.value("text", "");
  ASSERT_NE(line.find("："), std::string::npos) << line;
  fs::path out = line.substr(line.find("：") + std::string("：").size());
  EXPECT_EQ(out.parent_path(), t.env.work()) << line;
  EXPECT_TRUE(fs::exists(out)) << line;
  picture(w, "recipes-run-done");

  // The built-in tab: a view with its steps, and a billed run asks first.
  w.click("recipe-tab-builtin");
  ASSERT_TRUE(w.shows("recipe-view-pdf2zh")) << read_or_empty(w.err);
  w.tap("recipe-view-pdf2zh");
  EXPECT_TRUE(w.shows_text("recipe-step-1", "AI 翻译 · 花 AI 点数")) << read_or_empty(w.err);
  w.tap("recipe-raw");
  EXPECT_TRUE(w.shows_text("recipe-view", "name: pdf2zh"));
  picture(w, "recipes-builtin-view");
  w.tap("recipe-fold");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "recipe-view"); }, 10s));
  EXPECT_EQ(w.ask("pick " + pdf.string()), "ok");
  w.tap("recipe-run-pdf2zh");
  ASSERT_TRUE(w.shows("recipe-run-confirm-dialog", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "这几步要花点数："));
  EXPECT_TRUE(w.shows_text("dialog-box", "第 ")) << read_or_empty(w.err);
  EXPECT_FALSE(w.shows_text("dialog-box", "「", 1s)) << "the step is named as the check gave it";
  EXPECT_TRUE(w.shows_text("dialog-note", "按实际处理量扣，失败不扣。"));
  EXPECT_TRUE(w.shows_text("run-yes", "运行"));
  // Enter does not start a run that costs points.
  EXPECT_EQ(w.ask("key Return"), "ok");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Window::item(w.dump(), "recipe-run-confirm-dialog"));
  picture(w, "recipes-run-confirm");
  w.click("run-no");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "recipe-run-confirm-dialog"); }, 10s));
  EXPECT_FALSE(Window::item(w.dump(), "recipe-last-pdf2zh"));

  // The user's recipe goes to the recycle bin after its confirmation.
  w.click("recipe-tab-mine");
  ASSERT_TRUE(w.shows("recipe-rm-notes-lint"));
  w.click("recipe-rm-notes-lint");
  ASSERT_TRUE(w.shows("recipe-rm-yes-notes-lint"));
  EXPECT_TRUE(w.shows_text("recipe-rm-note-notes-lint", "可在回收站里找回。"));
  w.click("recipe-rm-yes-notes-lint");
  EXPECT_TRUE(w.shows("recipes-empty", 30s)) << read_or_empty(w.err);
  EXPECT_NE(t.env.run({"recipe", "info", "--json", "--", "notes-lint"}).exit_code, 0);
}

// A recipe written in the window: a new recipe's steps typed as text and
// turned into the form by varo, a step that runs nothing refused at save,
// the recipe saved, opened again from its card, changed and saved, then run.
TEST_F(ShellE2E, ARecipeIsWrittenCheckedSavedEditedAndRunFromTheWindow) {
  fs::path notes = t.env.work() / "notes";
  fs::create_directories(notes);
  std::ofstream(notes / "a.md") << "# 甲\n\n第一段。\n";
  std::ofstream(notes / "b.md") << "# 乙\n\n第二段。\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-recipes");
  ASSERT_TRUE(w.shows("recipe-new"));
  w.click("recipe-new");
  ASSERT_TRUE(w.shows("recipe-pick-blank"));
  w.click("recipe-pick-blank");
  ASSERT_TRUE(w.shows_text("recipe-editor-title", "新建编排")) << read_or_empty(w.err);
  w.tap("recipe-name");
  EXPECT_EQ(w.ask("type my-notes"), "ok");
  w.tap("recipe-description");
  EXPECT_EQ(w.ask("type 合并两份"), "ok");
  ASSERT_TRUE(w.shows("recipe-unsaved"));
  // The steps as text, then back to the form through varo.
  ASSERT_TRUE(w.shows_text("steps-toggle", "看原文")) << read_or_empty(w.err);
  w.tap("steps-toggle");
  ASSERT_TRUE(w.shows("recipe-steps")) << read_or_empty(w.err);
  w.tap("recipe-steps");
  for (const char* line : {"steps:", "  - id: merge", "    run: tools.merge", "    with: [\"{{ input }}\"]",
                           "    produces: md", "output: \"{{ steps.merge.output }}\""}) {
    EXPECT_EQ(w.ask(std::string("type ") + line), "ok");
    EXPECT_EQ(w.ask("key Return"), "ok");
  }
  w.tap("steps-toggle");
  ASSERT_TRUE(w.shows("step-row-0", 30s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("step-verb-0", "tools.merge")) << read_or_empty(w.err);
  // A step that runs nothing stops the save before varo is asked.
  w.tap("steps-add");
  ASSERT_TRUE(w.shows("step-row-1"));
  w.tap("recipe-save");
  EXPECT_TRUE(w.shows_text("recipe-error", "第 2 步还没选做什么。")) << read_or_empty(w.err);
  picture(w, "recipes-editor-new");
  w.tap("step-rm-1");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "step-row-1"); }, 10s));
  w.tap("recipe-save");
  ASSERT_TRUE(w.shows("recipe-edit-my-notes", 30s)) << read_or_empty(w.err);
  auto info = [&] {
    auto r = t.env.run({"recipe", "info", "--json", "--", "my-notes"});
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  auto saved = info();
  ASSERT_TRUE(saved.is_object()) << read_or_empty(w.err);
  EXPECT_EQ(saved["description"], "合并两份");
  EXPECT_NE(saved["yaml"].get<std::string>().find("run: tools.merge"), std::string::npos) << saved["yaml"];

  // Opened again in its card: the description changes and is saved.
  w.tap("recipe-edit-my-notes");
  ASSERT_TRUE(w.shows_text("recipe-editor-title", "编辑「my-notes」")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("recipe-description", "合并两份"));
  w.tap("recipe-description");
  EXPECT_EQ(w.ask("key End"), "ok");
  EXPECT_EQ(w.ask("type 的笔记"), "ok");
  ASSERT_TRUE(w.shows("recipe-unsaved"));
  picture(w, "recipes-editor-edit");
  w.tap("recipe-save");
  EXPECT_TRUE(wait_until([&] { return info().value("description", "") == "合并两份的笔记"; }, 30s))
      << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("recipe-run-my-notes"));
  EXPECT_FALSE(Window::item(w.dump(), "recipe-editor"));

  // And it runs from its card.
  EXPECT_EQ(w.ask("pick " + notes.string()), "ok");
  w.tap("recipe-run-my-notes");
  EXPECT_TRUE(w.shows_text("recipe-last-my-notes", "做好了：", 60s)) << read_or_empty(w.err);
}

// The 引用 section: the picker shows the current style, a search goes to
// varo, choosing a row sets the style, and the last row adds a style file.
TEST_F(ShellE2E, TheCitationStyleIsSearchedChosenAndAStyleFileAdded) {
  fs::path csl = t.env.work() / "mine.csl";
  fs::copy_file(varo::testing::source_dir() / "libs/kiv-cite/styles/gbt7714-2025-numeric.csl", csl);
  auto style_id = [&] {
    auto j = nlohmann::json::parse(t.env.run({"config", "cite", "--json"}).out, nullptr, false);
    return j.is_object() && j["style"].is_object() ? j["style"].value("id", "") : std::string();
  };
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-引用"));
  w.click("settings-引用");
  ASSERT_TRUE(w.shows_text("cite-select", "APA 第 7 版", 30s)) << read_or_empty(w.err);
  w.click("cite-select");
  ASSERT_TRUE(w.shows("cite-search"));
  w.click("cite-search");
  EXPECT_EQ(w.ask("type gbt"), "ok");
  const std::string second = "list-item-IndexPath(section: 0, row: 1, column: 0)",
                    third = "list-item-IndexPath(section: 0, row: 2, column: 0)";
  // The default list's 常用 rows start with the two GB/T styles too, and a
  // row of it clicked while the search's answer is on its way is not taken:
  // wait for the answer's own rows. Its third row is GB/T as well, where
  // the default list has APA.
  ASSERT_TRUE(w.shows_text(third, "7714", 30s)) << read_or_empty(w.err) << w.dump().dump();
  ASSERT_TRUE(w.shows_text(second, "7714", 30s)) << read_or_empty(w.err);
  picture(w, "settings-cite-search");
  const std::string row_text = text_of(w.dump(), second);
  w.click(second);
  EXPECT_TRUE(wait_until([&] { return style_id() == "gbt7714-2025-author-date"; }, 30s))
      << "clicked row: " << row_text << "; style now: " << style_id() << "\n"
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("cite-select", "国标 GB/T 7714—2025", 30s));
  // The GB/T choices below the picker, the example and the address switch.
  ASSERT_TRUE(w.shows("cite-gbt-numeric", 30s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("cite-preview", "[", 30s));
  w.tap("cite-gbt-numeric");
  EXPECT_TRUE(wait_until([&] { return style_id() == "gbt7714-2025"; }, 30s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("cite-western", 30s));
  // Each change reads the settings again; the example comes back after it.
  EXPECT_TRUE(w.shows_text("cite-preview", "[", 30s));
  w.tap("cite-western");
  EXPECT_TRUE(wait_until([&] { return style_id() == "gbt7714-2025-en"; }, 30s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("cite-urls", 30s));
  EXPECT_TRUE(w.shows_text("cite-preview", "[", 30s));
  w.tap("cite-urls");
  EXPECT_TRUE(wait_until(
      [&] {
        return t.env.run({"config", "cite", "--json"}).out.find("\"include_urls\":false") !=
               std::string::npos;
      },
      30s));
  // varo holds the change before the window has read it back, and until it
  // has the section takes no other change (a style file added meanwhile is
  // dropped): the example comes back once it has.
  EXPECT_TRUE(w.shows_text("cite-preview", "[", 30s)) << read_or_empty(w.err);
  picture(w, "settings-cite");

  // The add row ends the default list, shown again once the search is empty.
  w.click("cite-select");
  ASSERT_TRUE(w.shows("cite-search"));
  w.click("cite-search");
  EXPECT_EQ(w.ask("key Ctrl+A"), "ok");
  EXPECT_EQ(w.ask("key Backspace"), "ok");
  std::string add;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& i : w.dump().value("items", nlohmann::json::array()))
          if (i.value("text", "") == "添加样式文件（.csl）…") add = i.value("name", "");
        return !add.empty();
      },
      20s));
  ASSERT_EQ(w.ask("reveal " + add), "ok");
  EXPECT_EQ(w.ask("pick " + csl.string()), "ok");
  w.click(add);
  EXPECT_TRUE(wait_until(
      [&] {
        return t.env.run({"config", "csl", "list", "--json"}).out.find("\"custom\"") != std::string::npos;
      },
      30s))
      << read_or_empty(w.err);
  // The added style is the one in use, and it can go again.
  EXPECT_TRUE(wait_until([&] { return style_id() == "mine"; }, 30s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("cite-remove", 30s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("cite-preview", "[", 30s));
  w.tap("cite-remove");
  ASSERT_TRUE(w.shows("cite-remove-yes"));
  w.tap("cite-remove-yes");
  EXPECT_TRUE(wait_until([&] { return style_id() == "apa"; }, 30s)) << read_or_empty(w.err);
}

// ---- the tray ----

// With a system tray on the display (trayer) and the preference on, the
// icon's menu lists the work and the documents added last, and its items
// act: a document opens in the reader, 检查更新… opens 关于, 导入文件…
// the Import page.
TEST_F(ShellE2E, TheTrayMenuListsRecentDocumentsAndItsItemsAct) {
  auto trayer = platform::find_program("trayer");
  if (!trayer) GTEST_SKIP() << "trayer is not installed (Debian trayer)";
  Tray tray(t, *display, *trayer);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  nlohmann::json menu;
  ASSERT_TRUE(wait_until(
      [&] {
        menu = nlohmann::json::parse(w.ask("tray"), nullptr, false);
        if (!menu.is_array() || menu.size() != 9) return false;
        const auto& recent = menu[4]["children"];
        return recent.is_array() && !recent.empty() && recent[0].value("id", "").rfind("recent:", 0) == 0;
      },
      40s))
      << menu.dump() << read_or_empty(w.err) << read_or_empty(t.env.dir() / "trayer.err");
  EXPECT_EQ(menu[0]["text"], "转换剪贴板");
  EXPECT_EQ(menu[3]["text"], "进行中");
  EXPECT_EQ(menu[3]["children"][0]["text"], "现在没有进行中的事");
  EXPECT_FALSE(menu[3]["children"][0]["enabled"]);
  EXPECT_EQ(menu[7]["text"], "检查更新…");
  std::vector<std::string> titles;
  for (const auto& r : menu[4]["children"]) titles.push_back(r["text"]);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "量子"), titles.end()) << menu[4].dump();

  std::string quantum;
  for (const auto& r : menu[4]["children"])
    if (r["text"] == "量子") quantum = r["id"];
  ASSERT_FALSE(quantum.empty());
  EXPECT_EQ(w.ask("trayact " + quantum), "ok");
  EXPECT_TRUE(w.shows("document-page", 30s)) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("trayact update"), "ok");
  EXPECT_TRUE(w.shows("upd-act", 30s)) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("trayact import"), "ok");
  EXPECT_TRUE(w.shows("import-page", 30s)) << read_or_empty(w.err);
  EXPECT_NE(w.ask("trayact recent:12345"), "ok");  // a broken id is no item
}

// 一句话让 AI 写: the sentence is estimated by the cloud, the yes writes the
// recipe into the editor, and it is saved like any other.
TEST_F(ShellE2E, AnAiWrittenRecipeIsEstimatedWrittenAndSaved) {
  varo_desktop::testing::CloudProcess cloud(t.env.dir());
  ASSERT_FALSE(cloud.url.empty());
  cloud.sign_in(t.env, t.lib);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-recipes");
  ASSERT_TRUE(w.shows("recipe-new"));
  w.click("recipe-new");
  ASSERT_TRUE(w.shows("recipe-pick-ask"));
  w.click("recipe-pick-ask");
  ASSERT_TRUE(w.shows("recipe-ask-text"));
  w.click("recipe-ask");
  EXPECT_TRUE(w.shows_text("recipe-ask-error", "先写一句要它做什么。"));
  w.click("recipe-ask-text");
  EXPECT_EQ(w.ask("type 把网页转成笔记"), "ok");
  w.click("recipe-ask");
  // The estimate asks as the window's dialog, the sentence quoted.
  ASSERT_TRUE(w.shows("recipe-ask-dialog", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-quote", "把网页转成笔记"));
  EXPECT_TRUE(w.shows_text("dialog-body", "将按你的描述用 AI 生成一份编排，预计约"));
  EXPECT_TRUE(w.shows_text("recipe-ask-yes", "生成"));
  picture(w, "recipes-ai-offer");
  w.click("recipe-ask-yes");
  ASSERT_TRUE(w.shows_text("recipe-name", "ai-recipe", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("recipe-editor-title", "新建编排"));
  w.tap("recipe-save");
  EXPECT_TRUE(wait_until(
      [&] {
        return t.env.run({"recipe", "info", "--json", "--", "ai-recipe"}).exit_code == 0;
      },
      30s))
      << read_or_empty(w.err);
}

// A program the window runs, found by its arguments and held stopped: it goes
// on only in short steps the test gives it, so a quick run cannot pass
// through a state between two looks at the window. Let go at the end.
class HeldRun {
 public:
  HeldRun(std::vector<std::string> has, std::string lacks) : has_(std::move(has)), lacks_(std::move(lacks)) {}
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  ~HeldRun() { let_go(); }
  // Waits for the program to start and stops it.
  bool catch_it(std::chrono::milliseconds limit = 60s) {
    if (!wait_until([&] { return (pid_ = find()) > 0; }, limit)) return false;
    return platform::pause_process(pid_);
  }
  // Lets it on a little at a time until `seen` holds; held again then.
  template <class F>
  bool step_until(F seen, std::chrono::milliseconds limit = 120s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!seen()) {
      if (std::chrono::steady_clock::now() > deadline || !platform::resume_process(pid_)) return false;
      std::this_thread::sleep_for(100ms);
      if (!platform::pause_process(pid_)) return false;
    }
    return true;
  }
  void let_go() {
    if (pid_ > 0) platform::resume_process(pid_);
    pid_ = -1;
  }

 private:
  int find() const {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      std::vector<std::string> args;
      for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
      auto holds = [&](const std::string& want) {
        return std::find(args.begin(), args.end(), want) != args.end();
      };
      if (std::all_of(has_.begin(), has_.end(), holds) && !holds(lacks_)) return std::stoi(name);
    }
    return -1;
  }
  std::vector<std::string> has_;
  std::string lacks_;
  int pid_ = -1;
};

// The window's Zotero move of `data`, not its check.
HeldRun zotero_move_of(const fs::path& data) {
  return HeldRun({"import", "zotero", data.string()}, "--detect");
}

// A Zotero library made by the fixture script, found nowhere by the check,
// pointed at by hand, moved in from the Import page's panel with its
// progress showing, and its batch undone after the confirmation.
TEST_F(ShellE2E, AZoteroLibraryIsCheckedMovedInAndUndoneFromTheImportPage) {
  fs::path data = t.env.dir() / "zotero";
  // Enough entries that the run lasts a few seconds and its progress shows.
  auto made =
      varo::testing::run_process({platform::find_program("python3").value_or("python3"),
                                  (varo::testing::source_dir() / "testing/zotero/make_zotero_db.py").string(),
                                  data.string(), "--extra", "3000"},
                                 t.env.env);
  ASSERT_EQ(made.exit_code, 0) << made.err;

  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows("migrate-open")) << read_or_empty(w.err);
  w.click("migrate-open");
  EXPECT_TRUE(w.shows_text("migrate-none", "这台电脑上没找到 Zotero 文献库", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("pick " + data.string()), "ok");
  w.click("migrate-pick");
  ASSERT_TRUE(w.shows_text("migrate-counts", "条目 3005 · 附件 3005", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("migrate-files", "复制进库，约 ")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("migrate-missing", "⚠ 1 份附件不在这台电脑上"));

  HeldRun run = zotero_move_of(data);
  w.click("migrate-start");
  ASSERT_TRUE(run.catch_it()) << read_or_empty(w.err);
  ASSERT_TRUE(run.step_until([&] { return w.shows_text("migrate-stage", " / ", 300ms); }))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("migrate-progress", 5s));
  run.let_go();
  ASSERT_TRUE(w.shows_text("migrate-title", "✓ 搬完了", 300s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("migrate-summary", "建成条目 3005"));
  w.click("migrate-left");
  EXPECT_TRUE(w.shows_text("migrate-left-line", "· 1 份附件没下载到这台电脑"));

  w.click("migrate-undo");
  ASSERT_TRUE(w.shows("migrate-undo-dialog", 120s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "将移到回收站 3005 条，你改过的 0 条留着"));
  w.click("migrate-undo-yes");
  ASSERT_TRUE(w.shows_text("migrate-undo-note", "已移到回收站 3005 条", 300s)) << read_or_empty(w.err);
  picture(w, "migrate");
  auto listed = t.env.run({"import", "zotero-undo", t.lib.string(), "--list", "--json"});
  auto batches = nlohmann::json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(batches.contains("batches")) << listed.out;
  ASSERT_EQ(batches["batches"].size(), 1u) << listed.out;
  EXPECT_EQ(batches["batches"][0]["undone"], batches["batches"][0]["created"]) << listed.out;

  w.click("migrate-back");
  EXPECT_TRUE(w.shows("migrate-open"));
  EXPECT_TRUE(w.shows("drop-zone"));
}

// ---- the Import page's priced work ----

// A dropped picture waits for recognition with its price beside it; its
// button opens the consent dialog, and only the confirmation converts it,
// through the cloud stand-in.
TEST_F(ShellE2E, APicturePricedOnTheImportPageConvertsOnceConfirmed) {
  varo_desktop::testing::CloudProcess cloud(t.env.dir());
  ASSERT_FALSE(cloud.url.empty());
  cloud.sign_in(t.env, t.lib);
  auto png = t.env.work() / "扫描页.png";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-picture.png", png);
  auto pdf = t.env.work() / "讲义.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", pdf);
  Window w(t, *display, {png.string(), pdf.string()});
  ASSERT_TRUE(w.shows_text("import-status-0", "待识别")) << read_or_empty(w.err);
  // The PDF beside it converts at once, its first page in its row.
  ASSERT_TRUE(w.shows("import-open-1", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("import-thumb-1")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("import-thumb-0"));  // the picture is its own
  ASSERT_TRUE(w.shows("import-price-0")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("import-counts", "1 份完成 · 1 份待识别"));
  picture(w, "import-waiting-for-price");
  EXPECT_FALSE(Window::item(w.dump(), "consent-dialog"));  // nothing asked before the user does
  EXPECT_EQ(docs_named(t.lib, "扫描页"), 0u);
  w.click("import-price-0");
  ASSERT_TRUE(w.shows_text("dialog-title", "识别「扫描页.png」")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-ok", "开始识别"));
  EXPECT_EQ(Window::item(w.dump(), "dialog-list"), nullptr) << "one input: no list";
  picture(w, "import-consent");
  // Not now: the entry keeps waiting, nothing is spent.
  w.click("dialog-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "consent-dialog"); }));
  EXPECT_TRUE(w.shows_text("import-status-0", "待识别"));
  // Escape backs out the same way.
  w.click("import-price-0");
  ASSERT_TRUE(w.shows("dialog-ok")) << read_or_empty(w.err);
  w.ask("key Escape");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "consent-dialog"); }));
  w.click("import-price-0");
  ASSERT_TRUE(w.shows("dialog-ok")) << read_or_empty(w.err);
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    return Window::item(d, "dialog-ok") && w.ask("click dialog-ok") == "ok" &&
           wait_until([&] { return !Window::item(w.dump(), "consent-dialog"); }, 2s);
  }));
  ASSERT_TRUE(w.shows("import-open-0", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(docs_named(t.lib, "扫描页"), 1u);
  picture(w, "import-priced-done");
}

// The drop zone's dialog, the folder button, the format table and the
// engine line.
TEST_F(ShellE2E, TheIntakeBlockChoosesFilesFoldsItsFormatsAndOpensTheEngineSettings) {
  auto a = t.env.write("甲.md", "# 甲\n\n一。\n");
  auto b = t.env.write("乙.md", "# 乙\n\n二。\n");
  auto folder = t.env.write("夹子/丙.md", "# 丙\n\n三。\n").parent_path();
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows_text("drop-zone-line", "把文件或文件夹拖进来，或点这里选择文件"));
  EXPECT_TRUE(w.shows_text("drop-zone-count", "100 种格式"));
  EXPECT_TRUE(w.shows_text("import-intro", "文件拖进来就转成 Markdown"));
  picture(w, "import-empty");
  // The format table folds out and back without opening the dialog.
  EXPECT_FALSE(Window::item(w.dump(), "drop-zone-formats-table"));
  w.click("drop-zone-formats");
  ASSERT_TRUE(w.shows("drop-zone-formats-table"));
  EXPECT_TRUE(w.shows_text("drop-zone-formats", "收起"));
  w.click("drop-zone-formats");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "drop-zone-formats-table"); }));
  EXPECT_FALSE(Window::item(w.dump(), "import-row-0"));
  // Two files chosen in the dialog, then a folder with the folder button.
  EXPECT_EQ(w.ask("pick " + a.string() + "|" + b.string()), "ok");
  w.click("drop-zone");
  ASSERT_TRUE(w.shows("import-open-1", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("drop-zone-line", "继续拖进来，或点这里选择文件"));
  EXPECT_EQ(w.ask("pick " + folder.string()), "ok");
  w.click("drop-zone-dir");
  ASSERT_TRUE(w.shows("import-open-2", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(docs_named(t.lib, "甲") + docs_named(t.lib, "乙") + docs_named(t.lib, "丙"), 3u);
  EXPECT_TRUE(w.shows_text("import-counts", "3 份完成"));
  // The engine line names the engines once read, and leads to their settings.
  EXPECT_TRUE(w.shows_text("engine-line", "扫描件、图片、录音 → ")) << read_or_empty(w.err);
  w.click("engine-line");
  EXPECT_TRUE(w.shows("settings-page")) << read_or_empty(w.err);
}

// With recordings set to 每次问我, the consent waits for the user's engine:
// no confirmation before the choice, and the run goes where it was sent.
TEST_F(ShellE2E, ARecordingWaitsForItsEngineChoiceBeforeItIsTranscribed) {
  varo_desktop::testing::CloudProcess cloud(t.env.dir());
  ASSERT_FALSE(cloud.url.empty());
  cloud.sign_in(t.env, t.lib);
  ASSERT_EQ(t.env.run({"engine", "use", "ask", "--for", "audio", "--json"}).exit_code, 0);
  auto wav = t.env.work() / "访谈.wav";
  ASSERT_EQ(varo::testing::run_process({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:duration=2", "-ar", "16000", wav.string()},
                                       t.env.env)
                .exit_code,
            0);
  Window w(t, *display, {wav.string()});
  ASSERT_TRUE(w.shows_text("import-status-0", "待转录")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("import-price-0")) << read_or_empty(w.err);
  w.click("import-price-0");
  ASSERT_TRUE(w.shows("ask-transcribe-cloud")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("ask-transcribe-local", "本地引擎  不计费"));
  EXPECT_TRUE(w.shows_text("dialog-choice-hint", "每一类都选好，才能开始。"));
  EXPECT_TRUE(w.shows_text("dialog-ok", "开始转录"));
  // Not yet chosen: the start changes nothing.
  w.click("dialog-ok");
  EXPECT_TRUE(w.shows("consent-dialog"));
  w.click("ask-transcribe-cloud");
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    auto hint = Window::item(d, "dialog-choice-hint");
    return hint && hint->value("text", "?").empty();
  })) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-cost", "预计消耗")) << read_or_empty(w.err);
  picture(w, "import-consent-chosen");
  w.click("dialog-ok");
  ASSERT_TRUE(w.shows("import-open-0", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(docs_named(t.lib, "访谈"), 1u);
}

// A folder and a file handed to the program at its start and a web address
// typed in: each is classified and converted, the address through a page
// server on loopback, and every finished entry opens its document.
TEST_F(ShellE2E, FilesAFolderAndAWebAddressAllLandAndOpen) {
  varo::testing::HttpStub site([](const varo::testing::StubRequest& q) {
    if (q.target != "/文章" && q.target != "/%E6%96%87%E7%AB%A0")
      return varo::testing::StubResponse::text("no", 404);
    return varo::testing::StubResponse{
        200,
        {{"Content-Type", "text/html; charset=utf-8"}},
        "<html><head><title>网上的文章</title></head><body><article><h1>网上的文章</h1>"
        "<p>第一段正文，讲清楚一件事。</p><p>第二段正文。</p></article></body></html>"};
  });
  t.env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  auto folder = t.env.write("一批/甲.md", "# 甲\n\n一。\n").parent_path();
  t.env.write("一批/乙.md", "# 乙\n\n二。\n");
  auto pdf = t.env.work() / "讲义.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", pdf);
  std::string url = site.base_url() + "/%E6%96%87%E7%AB%A0";
  Window w(t, *display, {folder.string(), pdf.string()});
  ASSERT_TRUE(w.shows("import-row-2")) << read_or_empty(w.err);
  // A web address is typed into the link box.
  ASSERT_TRUE(type_in_box(w, "nav-import", "import-link", url));
  w.click("import-link-add");
  ASSERT_TRUE(w.shows("import-row-3")) << read_or_empty(w.err);
  // The first web page waits for the usage terms; agreeing converts it.
  ASSERT_TRUE(w.shows_text("import-status-3", "等你同意使用须知后再转换", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("terms-rule-0", "· 网页获取仅供个人阅读使用。")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("terms-rule-2", "· 转换内容的版权归原作者所有。"));
  picture(w, "import-terms");
  w.click("terms-accept");
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(w.shows("import-open-" + std::to_string(i), 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("import-counts", "4 份完成"));
  EXPECT_EQ(docs_named(t.lib, "网上的文章"), 1u);
  EXPECT_EQ(docs_named(t.lib, "讲义"), 1u);
  picture(w, "import-four-done");
  EXPECT_FALSE(site.requests().empty());
  // The web page's entry, the last, opens its document.
  w.click("import-open-3");
  EXPECT_TRUE(w.shows("document-page")) << read_or_empty(w.err);
}

// ---- word tables and hot words ----

// An own hot-word table shows its count, is switched on for translation,
// takes words from a picked file, writes itself to a named file, and
// becomes the table transcription uses from the AI section's chips.
TEST_F(ShellE2E, AWordTableIsSwitchedImportedExportedAndChosenForTranscription) {
  fs::path words = t.env.dir() / "words.txt", more = t.env.dir() / "more.txt", out = t.env.dir() / "out.csv";
  std::ofstream(words) << "甲乙\n丙丁\n";
  std::ofstream(more) << "甲乙\n新词\n";
  auto made =
      json::parse(t.env.run({"prefs", "new", "hotwords", "会议用词", "--file", words.string(), "--json"}).out,
                  nullptr, false);
  ASSERT_TRUE(made.is_object()) << made.dump();
  std::string slug = made.value("slug", "");
  auto row = [&]() -> json {
    auto list = json::parse(t.env.run({"prefs", "list", "--kind", "hotwords", "--json"}).out, nullptr, false);
    if (list.is_array())
      for (const auto& r : list)
        if (r.value("slug", "") == slug) return r;
    return json();
  };

  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-偏好"));
  w.click("settings-偏好");
  ASSERT_TRUE(w.shows("pref-card-hotwords")) << read_or_empty(w.err);
  w.click("pref-card-hotwords");
  ASSERT_TRUE(w.shows_text("pref-count-" + slug, "2 个词")) << read_or_empty(w.err);
  w.tap("pref-edit-" + slug);
  ASSERT_TRUE(w.shows_text("pref-content", "丙丁")) << read_or_empty(w.err);

  w.tap("pref-words-on");
  EXPECT_TRUE(wait_until([&] { return row().value("active", false); }, 20s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("pref-count-" + slug, "2 个词 · 翻译时用")) << read_or_empty(w.err);

  // An edit holds both buttons back until it is saved or undone.
  w.tap("pref-name");
  EXPECT_EQ(w.ask("type 版"), "ok");
  EXPECT_TRUE(w.shows_text("pref-words-note", "先保存改动，再导入或导出"));
  w.tap("pref-cancel");
  w.tap("pref-edit-" + slug);
  ASSERT_TRUE(w.shows_text("pref-content", "丙丁")) << read_or_empty(w.err);

  ASSERT_EQ(w.ask("pick " + more.string()), "ok");
  w.tap("pref-words-import");
  EXPECT_TRUE(w.shows_text("pref-words-note", "导入了 1 个新词。")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("pref-content", "新词")) << read_or_empty(w.err);  // the table read again
  EXPECT_EQ(row().value("entries", 0), 3);

  // A file in another encoding is refused with a line that says what to do.
  fs::path gbk = t.env.dir() / "gbk.txt";
  std::ofstream(gbk, std::ios::binary) << "\xD6\xD0\xCE\xC4\n";
  ASSERT_EQ(w.ask("pick " + gbk.string()), "ok");
  w.tap("pref-words-import");
  EXPECT_TRUE(w.shows_text("pref-words-note", "UTF-8")) << read_or_empty(w.err);
  EXPECT_EQ(row().value("entries", 0), 3);

  ASSERT_EQ(w.ask("pick " + out.string()), "ok");
  w.tap("pref-words-export");
  EXPECT_TRUE(w.shows_text("pref-words-note", "（3 个词）。")) << read_or_empty(w.err);
  EXPECT_NE(read_or_empty(out).find("新词"), std::string::npos);
  picture(w, "settings-prefs-words");

  w.click("settings-AI");
  ASSERT_TRUE(w.shows_text("engine-summary", "正在用")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("engine-hotwords0")) << read_or_empty(w.err);
  auto chosen = [&] {
    auto a = json::parse(t.env.run({"config", "transcribe-hotwords", "--json"}).out, nullptr, false);
    return a.is_object() && a["hotwords"].is_object() ? a["hotwords"].value("slug", "") : std::string();
  };
  // The chips take clicks only while the engine is not being checked, which
  // the section starts on its own: click again until the choice lands.
  auto choose = [&](const std::string& chip, const std::string& want) {
    return wait_until(
        [&] {
          w.click(chip);
          return wait_until([&] { return chosen() == want; }, 2s);
        },
        30s);
  };
  EXPECT_TRUE(choose("engine-hotwords0", slug)) << read_or_empty(w.err);
  EXPECT_TRUE(choose("engine-hotwords-none", "")) << read_or_empty(w.err);
  // 管理热词表 leads back to the tables.
  w.click("engine-hotwords-manage");
  EXPECT_TRUE(w.shows_text("pref-kind-title", "热词表")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("pref-edit-" + slug)) << read_or_empty(w.err);
}

// A copy the installer put there downloads a newer release, starts its
// installer on 重启以完成更新 and quits; the install did not take, so the
// next start says so with the installer's log.
TEST_F(ShellE2E, AReadyUpdateIsInstalledOnQuitAndAFailedInstallIsToldAtTheNextStart) {
  const fs::path copy = t.env.dir() / "installed copy";
  fs::create_directories(copy);
  const fs::path built = varo::testing::varo_program().parent_path();
  for (const char* name : {"varo", "varo_desktop"}) fs::copy_file(built / name, copy / name);
  std::ofstream(copy / "unins000.exe") << "uninstaller";
  const fs::path args_seen = t.env.dir() / "installer-args";
  const std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_seen.string() + "'\n";
  const fs::path releases = t.env.dir() / "releases";
  varo_desktop::testing::CloudProcess cloud(t.env.dir(), releases);
  ASSERT_FALSE(cloud.url.empty());
  std::ofstream(releases / "d.exe") << installer;
  std::ofstream(releases / "version.json")
      << R"({"version": "9.0.0", "desktop_win_x64": {"version": "9.0.0", "url": "/varo/d.exe", "sha256": ")"
      << textkit::sha256_hex(installer) << "\"}}";
  t.env.env["ORAV_UPDATE_URL"] = cloud.url;
  const fs::path staging = t.env.root() / "updates";
  {
    Window w(t, *display, {}, copy / "varo_desktop");
    ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
    w.click("nav-settings");
    ASSERT_TRUE(w.shows("settings-关于"));
    w.click("settings-关于");
    ASSERT_TRUE(w.shows_text("upd-act", "检查更新"));
    w.click("upd-act");
    ASSERT_TRUE(w.shows_text("upd-act", "重启以完成更新")) << read_or_empty(w.err);
    EXPECT_TRUE(w.shows_text("update-status", "v9.0.0 已下载好，重启时安装"));
    picture(w, "settings-update-ready");
    w.click("upd-act");
    ASSERT_TRUE(wait_until([&] { return platform::child_try_wait(w.pid).has_value(); }, 20s))
        << "the program quits once the installer has started";
    w.pid = -1;
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(args_seen) && !read_or_empty(args_seen).empty(); }, 20s));
  EXPECT_EQ(read_or_empty(args_seen),
            "/SILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/LOG=\"" + (staging / "setup.log").string() + "\"\n");
  EXPECT_EQ(read_or_empty(staging / "updating.json"), R"({"from":"1.2.6","to":"9.0.0"})");

  // Ten minutes on, the installer's log written after the marker, and the
  // program still the old version.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(staging / "updating.json", now - 15min);
  std::ofstream(staging / "setup.log") << "install failed";
  fs::last_write_time(staging / "setup.log", now - 14min);
  Window w(t, *display, {}, copy / "varo_desktop");
  ASSERT_TRUE(
      w.shows_text("update-failed-text", "上次更新到 v9.0.0 没装上。再试一次；还不行就到官网下载安装包。"))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("update-failed-retry"));
  EXPECT_TRUE(w.shows_text("update-failed-log", "看安装日志"));
  EXPECT_FALSE(fs::exists(staging / "updating.json")) << "the marker is read once";
  picture(w, "update-failed-banner");
  w.click("update-failed-close");
  EXPECT_TRUE(wait_until([&] { return !w.shows("update-failed-text", 1s); }, 10s));
}

// Opening another recipe over unsaved edits asks first: 继续编辑 keeps the
// new recipe's typed name, dropping the edits opens the other one.
TEST_F(ShellE2E, OpeningAnotherRecipeOverUnsavedEditsAsksFirst) {
  auto recipe = t.env.write("notes-lint.yaml",
                            "name: notes-lint\ndescription: \"排版\"\nsteps:\n  - id: tidy\n"
                            "    run: tools.lint\n    with: [\"{{ input }}\"]\n    produces: md\n"
                            "output: \"{{ steps.tidy.output }}\"\n");
  ASSERT_EQ(t.env.run({"recipe", "save", "--json", recipe.string()}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-recipes");
  ASSERT_TRUE(w.shows("recipe-edit-notes-lint")) << read_or_empty(w.err);
  w.tap("recipe-new");
  ASSERT_TRUE(w.shows("recipe-pick-blank"));
  w.tap("recipe-pick-blank");
  ASSERT_TRUE(w.shows_text("recipe-editor-title", "新建编排"));
  w.tap("recipe-name");
  EXPECT_EQ(w.ask("type draft-one"), "ok");
  ASSERT_TRUE(w.shows("recipe-unsaved"));
  w.tap("recipe-edit-notes-lint");
  ASSERT_TRUE(w.shows("discard-keep")) << read_or_empty(w.err);
  picture(w, "recipes-discard-question");
  w.click("discard-keep");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "discard-keep"); }, 10s));
  EXPECT_TRUE(w.shows_text("recipe-editor-title", "新建编排"));
  EXPECT_TRUE(w.shows_text("recipe-name", "draft-one"));
  w.tap("recipe-edit-notes-lint");
  ASSERT_TRUE(w.shows("discard-drop"));
  w.click("discard-drop");
  EXPECT_TRUE(w.shows_text("recipe-editor-title", "编辑「notes-lint」")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("recipe-description", "排版"));
}

// ---- the Document page's record and menus ----

// The 文献信息 panel shows the record varo keeps, its editor writes it back
// (a wrong year is refused and the typing kept until 取消), 引用 copies the
// citation, and the 导出 and 加工 menus run varo's tools on the material.
TEST_F(ShellE2E, TheRecordIsEditedAndCitedAndTheMaterialExportedAndProcessed) {
  auto note = t.env.write("繁體筆記.md", "# 繁體筆記\n\n這是一段繁體中文，關於資料庫。\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  fs::path body = json::parse(added.out)["results"][0]["output"].get<std::string>();
  ASSERT_EQ(t.env.run({"item", "set", body.string(), "--authors", "甲；乙；丙；丁", "--json"}).exit_code, 0);
  auto record = [&] {
    return json::parse(t.env.run({"item", "show", body.string(), "--json"}).out, nullptr, false);
  };

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "繁體"));
  ASSERT_TRUE(w.shows_text("doc-title", "繁體筆記")) << read_or_empty(w.err);

  // Four authors: three shown, the toggle shows the fourth.
  ASSERT_TRUE(w.shows_text("biblio-row-作者", "甲、乙、丙")) << w.dump().dump();
  auto row_text = [&](const std::string& name) {
    auto d = w.dump();
    auto i = Window::item(d, name);
    return i ? i->value("text", std::string()) : std::string();
  };
  EXPECT_EQ(row_text("biblio-row-作者").find("丁"), std::string::npos);
  EXPECT_TRUE(w.shows_text("biblio-authors-toggle", "等 4 人"));
  w.click("biblio-authors-toggle");
  EXPECT_TRUE(w.shows_text("biblio-row-作者", "丁"));
  EXPECT_TRUE(w.shows_text("biblio-authors-toggle", "收起"));

  // Edit: a year and a publisher, saved through varo.
  w.click("biblio-edit");
  ASSERT_TRUE(w.shows("biblio-input-year")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("biblio-type", "文档"));
  EXPECT_EQ(row_text("biblio-dirty"), "");
  // The type menu is varo's list of item types.
  w.click("biblio-type");
  ASSERT_TRUE(w.shows("biblio-type-book")) << read_or_empty(w.err);
  w.click("biblio-type-book");
  EXPECT_TRUE(w.shows_text("biblio-type", "图书"));
  EXPECT_TRUE(w.shows_text("biblio-dirty", "未保存的改动"));
  w.click("biblio-input-year");
  w.ask("type 2017");
  EXPECT_TRUE(w.shows_text("biblio-dirty", "未保存的改动"));
  w.click("biblio-input-publisher");
  w.ask("type 科学出版社");
  picture(w, "document-biblio-form");
  w.ask("reveal biblio-save");
  w.click("biblio-save");
  ASSERT_TRUE(w.shows_text("biblio-row-年份", "2017")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "biblio-input-year"));
  EXPECT_TRUE(w.shows_text("biblio-row-出版社", "科学出版社"));
  auto r = record();
  EXPECT_EQ(r["year"], 2017) << r.dump();
  EXPECT_EQ(r["item"]["csl"]["publisher"], "科学出版社") << r.dump();
  EXPECT_EQ(r["authors"].size(), 4u) << "authors untouched: " << r.dump();
  EXPECT_EQ(r["item"]["type"], "book") << r.dump();
  EXPECT_TRUE(w.shows_text("biblio-row-类型", "图书"));

  // A year varo refuses: the form stays with what was typed.
  w.click("biblio-edit");
  ASSERT_TRUE(w.shows("biblio-input-year"));
  w.click("biblio-input-year");
  w.ask("key End");
  w.ask("type x");
  w.ask("reveal biblio-save");
  w.click("biblio-save");
  ASSERT_TRUE(w.shows_text("biblio-save-error", "年份"))
      << row_text("biblio-save-error") << " / " << row_text("biblio-input-year") << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("biblio-input-year", "2017x"));
  w.ask("reveal biblio-cancel");
  w.click("biblio-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "biblio-input-year"); }));
  EXPECT_EQ(record()["year"], 2017);

  // 引用: the citation is copied, the note names the style.
  w.ask("reveal biblio-cite");
  w.click("biblio-cite");
  EXPECT_TRUE(w.shows_text("biblio-cite-note", "已复制")) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return w.ask("clipboard").find("2017") != std::string::npos; }, 5s))
      << w.ask("clipboard");
  picture(w, "document-biblio");

  // Copy in the reader: nothing selected says so; select all copies the
  // whole body.
  w.click("doc-seg-0");
  w.ask("key Ctrl+C");
  EXPECT_TRUE(w.shows_text("notice-text", "先拖选要复制的文字"));
  w.ask("key Ctrl+A");
  w.ask("key Ctrl+C");
  EXPECT_TRUE(w.shows_text("notice-text", "已复制正文"));
  std::string copied = w.ask("clipboard");
  EXPECT_NE(copied.find("這是一段繁體中文"), std::string::npos) << copied;
  EXPECT_NE(copied.find("# 繁體筆記"), std::string::npos) << copied;

  // 导出 → Word: a .docx lands in the export folder.
  auto docx = [&] {
    for (const auto& e :
         fs::recursive_directory_iterator(t.env.dir(), fs::directory_options::skip_permission_denied))
      if (e.path().extension() == ".docx") return true;
    return false;
  };
  EXPECT_FALSE(docx());
  w.click("doc-export");
  ASSERT_TRUE(w.shows("doc-export-md2docx")) << read_or_empty(w.err);
  w.click("doc-export-md2docx");
  EXPECT_TRUE(wait_until(docx, 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("notice-text", "已导出到 "));

  // 加工 → 转成简体: the simplified version is written beside the body.
  w.click("doc-process");
  ASSERT_TRUE(w.shows("doc-process-t2s")) << read_or_empty(w.err);
  w.click("doc-process-t2s");
  fs::path simplified = body.parent_path() / (body.stem().string() + "_t2s.md");
  ASSERT_TRUE(wait_until([&] { return fs::exists(simplified); }, 60s)) << read_or_empty(w.err);
  EXPECT_NE(read_or_empty(simplified).find("这是一段繁体中文"), std::string::npos)
      << read_or_empty(simplified);

  // The new version joins 版本与旁件 and shows in the reader in place of the
  // body at once, with the way back.
  EXPECT_TRUE(w.shows_text("notice-text", "已转成简体", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("sidecar-1")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("sidecar-1", "当前"));
  w.ask("reveal sidecar-1");
  w.click("sidecar-1");
  auto seg_text = [&] {
    auto d = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
    return d.is_discarded() ? std::string() : d.value("plain", std::string());
  };
  EXPECT_TRUE(wait_until([&] { return seg_text().find("这是一段繁体中文") != std::string::npos; }))
      << seg_text();
  EXPECT_TRUE(w.shows_text("doc-version-chip", "简体版"));
  EXPECT_TRUE(w.shows_text("sidecar-1", "当前"));
  picture(w, "document-version");

  // A narrow window: the column folds into its icon rail and unfolds over
  // the text.
  ASSERT_EQ(w.ask("resize 700 900"), "ok");
  ASSERT_TRUE(w.shows("doc-rail-biblio")) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-aside-col"); }));
  EXPECT_TRUE(w.shows_text("doc-rail-sidecars", "版本与旁件")) << "the layers icon, named by its label";
  picture(w, "document-rail");
  w.click("doc-rail-biblio");
  ASSERT_TRUE(w.shows("doc-rail-fold"));
  EXPECT_TRUE(w.shows("doc-aside-col"));
  picture(w, "document-narrow");
  w.click("doc-rail-fold");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-aside-col"); }));
  EXPECT_TRUE(w.shows("doc-rail-source"));
  ASSERT_EQ(w.ask("resize 1440 900"), "ok");
  ASSERT_TRUE(w.shows("doc-aside-col"));
  EXPECT_FALSE(Window::item(w.dump(), "doc-rail-fold"));

  w.click("doc-version-back");
  EXPECT_TRUE(wait_until([&] { return seg_text().find("這是一段繁體中文") != std::string::npos; }))
      << seg_text();
  EXPECT_TRUE(w.shows_text("sidecar-0", "当前"));

  // 更多 → 重命名… renames the open material in the library's record.
  w.click("doc-more");
  ASSERT_TRUE(w.shows("doc-more-rename"));
  EXPECT_TRUE(w.shows("doc-more-move"));
  w.click("doc-more-rename");
  ASSERT_TRUE(w.shows("ops-name")) << read_or_empty(w.err);
  w.click("ops-name");
  w.ask("key Ctrl+A");
  w.ask("type 繁体笔记改名");
  w.click("ops-confirm");
  EXPECT_TRUE(w.shows_text("notice-text", "已重命名", 30s)) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "ops-title") == nullptr; }));
  EXPECT_NE(t.env.run({"library", "list", t.lib.string(), "--json"}).out.find("繁体笔记改名"),
            std::string::npos);
  // 移到文件夹… asks where, and nothing moves on 取消.
  w.click("doc-more");
  ASSERT_TRUE(w.shows("doc-more-move"));
  w.click("doc-more-move");
  ASSERT_TRUE(w.shows("move-list")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("ops-title", "移到哪个文件夹"));
  picture(w, "document-more-move");
  w.ask("key Escape");
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "ops-title") == nullptr; }));
  EXPECT_TRUE(fs::exists(body));
  // 更多 → 移到回收站 asks first, then the page leaves the material.
  w.click("doc-more");
  ASSERT_TRUE(w.shows("doc-more-trash"));
  w.click("doc-more-trash");
  ASSERT_TRUE(w.shows_text("ops-title", "繁体笔记改名")) << read_or_empty(w.err);
  EXPECT_TRUE(fs::exists(body)) << "nothing moves before the answer";
  w.click("ops-confirm");
  EXPECT_TRUE(wait_until([&] { return !fs::exists(body); }, 30s)) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "document-page"); })) << read_or_empty(w.err);
}

// A topic made by kb is updated from its page: the estimate is asked of
// the stand-in, confirmed, run, and the page reads the topic again; a
// source's removal asks first and then shows what will be taken out.
TEST_F(ShellE2E, ATopicIsUpdatedAndASourceRemovalIsEstimatedFromItsPage) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty() || b.empty());
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto made =
      t.env.run({"kb", "make-topic", a.string(), b.string(), "--title", "要更新的专题", "--yes", "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topics-filter"));
  auto typed = type_in_box(w, "nav-topics", "topics-filter", "要更新");
  ASSERT_TRUE(typed) << read_or_empty(w.err);
  ASSERT_TRUE(wait_until([&] {
    int tiles = 0;
    for (const auto& i : w.dump().value("items", json::array()))
      if (i["name"] == "topic-tile-pick") ++tiles;
    return tiles == 1;
  })) << read_or_empty(w.err);
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-1")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("topic-source-remove-1")) << read_or_empty(w.err);

  // The removal asks, then estimates with the material named.
  w.click("topic-source-remove-0");
  ASSERT_TRUE(w.shows("topic-remove-dialog")) << read_or_empty(w.err);
  w.click("topic-remove-ok");
  ASSERT_TRUE(w.shows("make-update-dialog")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("dialog-body", "将从专题里移出：")) << read_or_empty(w.err);
  picture(w, "topic-remove-estimate");
  w.click("make-cancel");
  ASSERT_TRUE(wait_until([&] { return Window::item(w.dump(), "dialog-overlay") == nullptr; }));
  EXPECT_TRUE(w.shows("topic-source-remove-1")) << "the topic keeps both its sources";

  // 更新专题 from the 更多 menu: estimate, 开始, and the notice of the end.
  w.click("topic-more");
  ASSERT_TRUE(w.shows_text("topic-remake", "更新专题")) << read_or_empty(w.err);
  w.click("topic-remake");
  ASSERT_TRUE(w.shows("make-update-dialog")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("dialog-body", "整本按全部素材重做")) << read_or_empty(w.err);
  w.click("make-start");
  ASSERT_TRUE(wait_until([&] { return Window::item(w.dump(), "make-update-dialog") == nullptr; }));
  ASSERT_TRUE(w.shows_text("notice-text", "专题已按现在的素材更新", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("toc-1")) << "the topic is read again";
  EXPECT_EQ(w.dump()["page"], 7);
}

// The Cards page's view switch is kept: the list shows rows in place of
// tiles, and comes back so after the window starts again; the Topics page
// switches on its own.
TEST_F(ShellE2E, TheCardsAndTopicsPagesSwitchBetweenTilesAndRowsAndKeepTheChoice) {
  {
    Window w(t, *display);
    ASSERT_TRUE(w.shows("nav-cards")) << read_or_empty(w.err);
    w.click("nav-cards");
    ASSERT_TRUE(w.shows("card-0")) << read_or_empty(w.err);
    EXPECT_FALSE(Window::item(w.dump(), "card-row-0")) << "tiles by default";
    w.click("cards-view-list");
    ASSERT_TRUE(w.shows("card-row-0")) << read_or_empty(w.err);
    EXPECT_FALSE(Window::item(w.dump(), "card-0"));
    picture(w, "cards-list");
    // A search that finds nothing still heads the page with the library's count.
    ASSERT_TRUE(w.shows_text("page-count", "1"));
    auto typed = type_in_box(w, "nav-cards", "cards-filter", "没有这个词");
    ASSERT_TRUE(typed) << read_or_empty(w.err);
    ASSERT_TRUE(w.shows("cards-none")) << read_or_empty(w.err);
    EXPECT_TRUE(w.shows_text("page-count", "1")) << "the whole library's count, not the search's";
    w.click("cards-filter");
    w.ask("key Ctrl+A");
    w.ask("key Backspace");
    ASSERT_TRUE(w.shows("card-row-0")) << read_or_empty(w.err);
    // The arrange menus of both shelves: each choice is kept and its list read again.
    // (The menu's button may still be settling after the list came back.)
    auto open_menu = [&](const std::string& button, const std::string& entry) {
      for (int k = 0; k < 3; ++k) {
        w.click(button);
        if (w.shows(entry, 5s)) return true;
      }
      return false;
    };
    ASSERT_TRUE(open_menu("cards-arrange", "cards-group-2")) << read_or_empty(w.err);
    w.click("cards-group-2");  // 按卡法
    EXPECT_TRUE(w.shows_text("cards-arrange", "最近修改 · 按卡法"));
    EXPECT_TRUE(w.shows("card-row-0")) << read_or_empty(w.err);
    w.click("nav-topics");
    ASSERT_TRUE(w.shows("topics-arrange")) << read_or_empty(w.err);
    ASSERT_TRUE(open_menu("topics-arrange", "topics-sort-1")) << read_or_empty(w.err);
    w.click("topics-sort-1");  // 标题
    EXPECT_TRUE(w.shows_text("topics-arrange", "标题 · 不分组"));
    w.click("nav-cards");
    ASSERT_TRUE(w.shows("card-row-0")) << read_or_empty(w.err);
  }
  const auto prefs = read_or_empty(t.env.root() / "desktop.toml");
  EXPECT_NE(prefs.find("cards_group = \"kind\""), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("topics_sort = \"title\""), std::string::npos) << prefs;
  Window again(t, *display);
  ASSERT_TRUE(again.shows("nav-cards")) << read_or_empty(again.err);
  again.click("nav-cards");
  ASSERT_TRUE(again.shows("card-row-0")) << read_or_empty(again.err);
  again.click("card-row-0");
  EXPECT_TRUE(again.shows("card-aside")) << "a row opens its card";
  // The Topics page has its own switch.
  again.click("nav-topics");
  ASSERT_TRUE(again.shows("topic-tile-pick")) << read_or_empty(again.err);
  again.click("topics-view-list");
  ASSERT_TRUE(again.shows("topic-row-0")) << read_or_empty(again.err);
  EXPECT_FALSE(Window::item(again.dump(), "topic-tile-pick"));
  again.click("topic-row-0");
  EXPECT_TRUE(again.shows("toc-0")) << "a row opens its topic";
}
// The library was moved while the desktop was away: the queue it left at
// its earlier folder shows at the next start, its paths in the new place,
// and the old list says where the queue went.
TEST_F(ShellE2E, AQueueLeftAtTheLibrarysEarlierFolderComesAlong) {
  auto paths = json::parse(t.env.run({"config", "paths", "--json"}).out, nullptr, false);
  ASSERT_TRUE(paths.is_object() && paths["library_id"].is_string()) << paths.dump();
  fs::path earlier = t.env.dir() / "旧库位置";
  fs::create_directories(t.lib / "收件");
  std::ofstream(t.lib / "收件" / "旧稿.html") << "<html><body><p>旧稿。</p></body></html>";
  records::SavedEntry s;
  s.path = earlier / "收件" / "旧稿.html";
  s.state.tag = records::SavedState::Tag::Stopped;
  records::FeederList left;
  left.library = earlier;
  left.library_id = paths["library_id"].get<std::string>();
  left.items = {s};
  left.written_at = feeder::stamp_next();
  fs::path old_list = feeder::list_path(t.env.root(), earlier);
  ASSERT_FALSE(feeder::queue_list_write(old_list, left));

  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows_text("import-status-0", "已停止")) << read_or_empty(w.err);
  picture(w, "import-carried-over");
  auto mine = records::feeder_list_read(read_or_empty(feeder::list_path(t.env.root(), t.lib)));
  ASSERT_EQ(mine.items.size(), 1u);
  EXPECT_EQ(mine.items[0].path, t.lib / "收件" / "旧稿.html");
  auto marked = records::feeder_list_read(read_or_empty(old_list));
  EXPECT_TRUE(marked.items.empty());
  EXPECT_TRUE(marked.moved_to && feeder::paths_same(*marked.moved_to, t.lib));
}

// A document exported from its page: the HTML lands in the export folder
// and the notice says where; an export folder that is gone is told with
// the way to the settings.
TEST_F(ShellE2E, TheOpenDocumentIsExportedAndTheOutcomeTold) {
  fs::path doc = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(doc.empty());
  fs::path out = t.env.dir() / "导出";
  fs::create_directories(out);
  ASSERT_EQ(t.env.run({"config", "export-dir", out.string()}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  // HTML is a submenu of its styles; the first style exports.
  auto export_html = [&] {
    return export_submenu_use(w, "doc-export-md2html", "doc-export-md2html-", [&](const std::string& style) {
      picture(w, "doc-export-menu");
      return w.ask("click " + style) == "ok";
    });
  };
  ASSERT_TRUE(export_html()) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("notice-text", "已导出到")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("toast-act", "在资源管理器中显示"));
  picture(w, "doc-exported");
  size_t html = 0;
  for (const auto& d : fs::directory_iterator(out)) html += d.path().extension() == ".html";
  EXPECT_EQ(html, 1u);
  // The folder goes away: the notice leads to the settings instead.
  fs::remove_all(out);
  ASSERT_TRUE(export_html()) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("notice-text", "去设置里换一个导出位置")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("toast-act", "去设置"));
}
// Pick mode and the menus of the Materials page: a folder made from the
// folder menu, two picked materials moved into it, one more put in the
// recycle bin from its "…" menu; each step asks first and varo does it.
TEST_F(ShellE2E, MaterialsArePickedMovedIntoANewFolderAndTrashedFromTheirMenu) {
  auto listed = [&](const std::string& folder) {
    std::vector<std::string> args{"library", "list", t.lib.string(), "--json"};
    if (!folder.empty()) args.push_back("--folder=" + folder);
    auto v = json::parse(t.env.run(args).out, nullptr, false);
    return v.is_object() ? v.value("total", uint64_t{0}) : uint64_t{999};
  };
  ASSERT_EQ(listed(""), 3u);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-recent-2")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));

  // A new folder from the folder menu.
  w.click("lib-folder");
  ASSERT_TRUE(w.shows("folder-new"));
  w.click("folder-new");
  ASSERT_TRUE(w.shows("ops-name"));
  ASSERT_TRUE(type_in_box(w, "", "ops-name", "收集"));
  w.click("ops-confirm");
  // The dialog is a popup, listed by what it holds: its title goes with it.
  ASSERT_TRUE(wait_until([&] { return Window::item(w.dump(), "ops-title") == nullptr; }))
      << read_or_empty(w.err);
  EXPECT_TRUE(fs::is_directory(t.lib / "docs" / "收集"));

  // Pick mode: nothing picked yet, then two tiles.
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows_text("pick-count", "点一下勾选素材"));
  w.click("doc-tile-0");
  w.click("doc-tile-1");
  ASSERT_TRUE(w.shows_text("pick-count", "已选 2 份"));
  EXPECT_TRUE(w.shows("doc-tile-pick"));
  picture(w, "materials-picking");
  // The picked materials' references go to the clipboard.
  w.click("pick-cite");
  EXPECT_TRUE(w.shows_text("notice-text", "已复制 2 条参考文献")) << read_or_empty(w.err) << w.dump().dump();
  w.click("pick-move");
  ASSERT_TRUE(w.shows("move-list"));
  EXPECT_TRUE(w.shows_text("ops-title", "把 2 份素材移到哪个文件夹？"));
  // Nothing moves before a folder is chosen.
  w.click("ops-confirm");
  EXPECT_TRUE(w.shows_text("ops-error", "先选一个文件夹"));
  ASSERT_TRUE(w.shows("move-to-收集")) << read_or_empty(w.err);
  w.click("move-to-收集");
  picture(w, "materials-move-dialog");
  w.click("ops-confirm");
  ASSERT_TRUE(w.shows_text("notice-text", "已移到「收集」 2 份素材")) << read_or_empty(w.err);
  EXPECT_EQ(listed("收集"), 2u);
  // Pick mode ended with the move.
  EXPECT_TRUE(w.shows_text("pick-toggle", "选择"));
  EXPECT_EQ(Window::item(w.dump(), "pick-bar"), nullptr);

  // One material to the recycle bin from its "…" menu, after the question.
  // The list is read again after the move, and a menu opened before that
  // closes with its tile: it is opened again.
  bool trashed = false;
  for (int k = 0; k < 4 && !trashed; ++k) {
    ASSERT_TRUE(w.shows("doc-tile-more-0"));
    w.click("doc-tile-more-0");
    ASSERT_TRUE(w.shows("menu-trash"));
    EXPECT_TRUE(w.shows("menu-copy-path"));
    trashed = w.ask("click menu-trash") == "ok";
  }
  ASSERT_TRUE(trashed) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("ops-body", "原件和图片会一起移过去，可在回收站里找回。"));
  EXPECT_EQ(listed(""), 3u);
  w.click("ops-confirm");
  ASSERT_TRUE(w.shows_text("notice-text", "已移到回收站：")) << read_or_empty(w.err) << w.dump().dump();
  EXPECT_EQ(listed(""), 2u);
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "doc-tile-2") == nullptr; }));
}
// "AI 帮你配" drafts a new writing preference: an empty sentence is
// refused, a price is asked first, and the draft fills the form after yes.
TEST_F(ShellE2E, AWritingPreferenceIsDraftedByAiAfterItsPrice) {
  varo_desktop::testing::CloudProcess cloud(t.env.dir());
  ASSERT_FALSE(cloud.url.empty());
  cloud.sign_in(t.env, t.lib);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-偏好"));
  w.click("settings-偏好");
  ASSERT_TRUE(w.shows("pref-card-improve")) << read_or_empty(w.err);
  w.click("pref-card-improve");
  ASSERT_TRUE(w.shows("pref-new"));
  w.tap("pref-new");
  ASSERT_TRUE(w.shows("pref-ask-go")) << read_or_empty(w.err);
  w.tap("pref-ask-go");
  EXPECT_TRUE(w.shows_text("pref-ask-status", "先写一句想要什么样的。"));
  w.tap("pref-ask-text");
  EXPECT_EQ(w.ask("type 改得口语一些"), "ok");
  w.tap("pref-ask-go");
  ASSERT_TRUE(w.shows("pref-ask-yes", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "将按你的描述用 AI 生成一份初稿，预计约"));
  EXPECT_TRUE(w.shows_text("dialog-quote", "改得口语一些"));
  picture(w, "settings-prefs-ai-price");
  w.click("pref-ask-yes");
  // The draft lands in the form; nothing is saved before the user saves.
  ASSERT_TRUE(wait_until(
      [&] {
        auto d = w.dump();
        auto* c = Window::item(d, "pref-content");
        return c && c->contains("text") && c->at("text").is_string() &&
               !c->at("text").get<std::string>().empty();
      },
      60s))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("pref-unsaved"));
  EXPECT_FALSE(own_improve(t).has_value());
  picture(w, "settings-prefs-ai-draft");
}
// The About section copies its version and exports the diagnostic logs
// through varo; the file lands where varo puts it and the notice names it.
TEST_F(ShellE2E, TheAboutSectionCopiesTheVersionAndExportsTheLogs) {
  fs::create_directories(t.env.root() / "logs");
  std::ofstream(t.env.root() / "logs" / "varo.log") << "2026-12-19 启动\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-关于"));
  w.click("settings-关于");
  ASSERT_TRUE(w.shows("about-version"));
  EXPECT_TRUE(w.shows("about-licenses"));
  w.click("about-version");
  EXPECT_TRUE(w.shows_text("notice-text", "已复制 v")) << read_or_empty(w.err);
  w.click("about-logs-export");
  ASSERT_TRUE(w.shows_text("notice-text", "已导出「varo-logs-", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("about-logs-open"));  // the links are back once the run ended
  picture(w, "settings-about");
}
// 管理热词表 over a new entry with text in it asks before dropping it; after
// 放弃 the hot-word tables open.
TEST_F(ShellE2E, ManagingHotWordsOverUnsavedEditsAsksFirst) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-偏好"));
  w.click("settings-偏好");
  ASSERT_TRUE(w.shows("pref-card-improve")) << read_or_empty(w.err);
  w.click("pref-card-improve");
  ASSERT_TRUE(w.shows("pref-new"));
  w.tap("pref-new");
  ASSERT_TRUE(w.shows("pref-name"));
  w.click("pref-name");
  EXPECT_EQ(w.ask("type 半截的偏好"), "ok");
  ASSERT_TRUE(w.shows("pref-unsaved"));
  w.click("settings-AI");
  ASSERT_TRUE(w.shows("engine-hotwords-manage", 60s)) << read_or_empty(w.err);
  w.tap("engine-hotwords-manage");
  ASSERT_TRUE(w.shows("discard-drop")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "半截的偏好"));
  picture(w, "settings-hotwords-discard");
  w.click("discard-drop");
  EXPECT_TRUE(w.shows_text("pref-kind-title", "热词表")) << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "discard-drop"), nullptr);
}

// A topic edited here is not overwritten by its update: the new version is
// saved beside it, the page offers it, and 换成新版 puts it in place.
TEST_F(ShellE2E, AnUpdateOfATopicEditedHereIsSavedBesideAndSwitchedTo) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty() || b.empty());
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto made =
      t.env.run({"kb", "make-topic", a.string(), b.string(), "--title", "改过的专题", "--yes", "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  fs::path chapter;
  for (const auto& e : fs::recursive_directory_iterator(t.lib / "topics"))
    if (e.path().extension() == ".md" && e.path().filename() != "_index.md" &&
        read_or_empty(e.path().parent_path() / "_index.md").find("改过的专题") != std::string::npos)
      chapter = e.path();
  ASSERT_FALSE(chapter.empty());
  std::ofstream(chapter, std::ios::app) << "\n在这里补了一句。\n";

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topics-filter"));
  auto typed = type_in_box(w, "nav-topics", "topics-filter", "改过的");
  ASSERT_TRUE(typed) << read_or_empty(w.err);
  ASSERT_TRUE(wait_until([&] {
    int tiles = 0;
    for (const auto& i : w.dump().value("items", json::array()))
      if (i["name"] == "topic-tile-pick") ++tiles;
    return tiles == 1;
  })) << read_or_empty(w.err);
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-1")) << read_or_empty(w.err);
  w.click("topic-more");
  ASSERT_TRUE(w.shows("topic-remake")) << read_or_empty(w.err);
  w.click("topic-remake");
  ASSERT_TRUE(w.shows_text("dialog-body", "另存一份新版")) << read_or_empty(w.err);
  w.click("make-start");
  ASSERT_TRUE(w.shows_text("notice-text", "新版另存成了", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("topic-newer-0")) << read_or_empty(w.err);
  picture(w, "topic-new-version");
  w.click("topic-switch");
  // The notice says where the version switched from went.
  ASSERT_TRUE(w.shows_text("notice-text", "已换成新版，原版移到了回收站", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "topic-newer-0") == nullptr; }));
  EXPECT_TRUE(w.shows("toc-1"));
  EXPECT_EQ(w.dump()["page"], 7);
}
// An AI summary the cloud finished while the desktop was away: its ticket
// brings 取回 to the document's page, the fetch writes the summary beside
// the document and shows it, and the ticket goes.
TEST_F(ShellE2E, AnAiResultLeftInTheCloudIsFetchedAfterARestart) {
  varo::testing::HttpStub cloud([](const varo::testing::StubRequest& q) {
    if (q.target.rfind("/v1/me", 0) == 0)
      return varo::testing::StubResponse::json(R"({"data":{"name":"林知远","email":"lin@example.org"}})");
    if (q.target.rfind("/v1/tasks/t-ai-1", 0) == 0)
      return varo::testing::StubResponse::json(
          R"({"data":{"type":"summarize","status":"completed","result":{"text":"# 摘要\n\n量子比特的要点。\n"}}})");
    return varo::testing::StubResponse::json(R"({"error":"not here"})", 404);
  });
  t.env.env["ORAV_CLOUD_URL"] = cloud.base_url();
  fs::path doc = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(doc.empty());
  pending::AiSave save;
  save.root = t.env.root();
  save.library = t.lib;
  save.p.task = "t-ai-1";
  save.p.charged = true;
  save.p.body = doc.string();
  save.p.kind = "summarize";
  save.p.at = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_FALSE(std::get<pending::Done>(pending::ticket_op_run(save)).error);
  fs::path tickets = pending::ticket_file(t.env.root(), t.lib, "ai-pending");
  ASSERT_NE(read_or_empty(tickets).find("t-ai-1"), std::string::npos);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("doc-ai-fetch", "取回 AI 结果", 60s)) << read_or_empty(w.err);
  picture(w, "doc-ai-pickup");
  // A new run waits for the pickup: it would be paid again.
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-summarize")) << read_or_empty(w.err);
  w.click("ai-open-summarize");
  EXPECT_TRUE(w.shows_text("notice-text", "上一次的结果还没取回")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "ai-go")) << "no panel opened";
  w.click("doc-ai-fetch");
  fs::path sidecar = doc.parent_path() / (doc.stem().string() + "_summary.md");
  ASSERT_TRUE(wait_until([&] { return fs::exists(sidecar); }, 60s)) << read_or_empty(w.err);
  EXPECT_NE(read_or_empty(sidecar).find("量子比特的要点"), std::string::npos);
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-ai-fetch"); })) << read_or_empty(w.err);
  // The page shows the summary, with the way back to the document.
  EXPECT_TRUE(w.shows("doc-version-back")) << read_or_empty(w.err);
  picture(w, "doc-ai-fetched");
  EXPECT_TRUE(wait_until([&] { return read_or_empty(tickets).find("t-ai-1") == std::string::npos; }));
}

// 开机时启动 writes the user's autostart entry and removes it again.
TEST_F(ShellE2E, StartingAtSignInWritesAndRemovesTheAutostartEntry) {
  const fs::path entry = t.env.dir() / "xdg/config/autostart/varo.desktop";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("login-row")) << read_or_empty(w.err);
  EXPECT_FALSE(fs::exists(entry));
  w.click("login-on");
  ASSERT_TRUE(wait_until([&] { return fs::exists(entry); })) << read_or_empty(w.err);
  EXPECT_NE(read_or_empty(entry).find("varo_desktop\"\n"), std::string::npos) << read_or_empty(entry);
  picture(w, "settings-system-login");
  // Once it is on, the switch can turn it off.
  ASSERT_TRUE(wait_until([&] {
    w.click("login-off");
    return wait_until([&] { return !fs::exists(entry); }, 2s);
  }));
}
// The location card's folder pickers: a picked folder for the library
// goes to the move's question; one for exports becomes varo's export folder
// and goes back to the default on 恢复默认.
TEST_F(ShellE2E, TheLocationCardPicksTheLibraryAndExportFolders) {
  fs::path dest = t.env.dir() / "picked-place", exports = t.env.dir() / "导出这里";
  fs::create_directories(dest);
  fs::create_directories(exports);
  auto export_dir = [&] {
    auto a = json::parse(t.env.run({"config", "export-dir", "--json"}).out, nullptr, false);
    return a.is_object() ? a.value("export_dir", "") + (a.value("is_default", true) ? " (默认)" : "") : "";
  };
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  // The gear opens the row's part: 换位置… is not there before.
  ASSERT_TRUE(w.shows("lib-place-gear")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "lib-place-pick"));
  EXPECT_FALSE(Window::item(w.dump(), "tidy-row")) << "nothing to tidy: no tidy row";
  auto where = json::parse(t.env.run({"library", "where", "--json"}).out, nullptr, false);
  ASSERT_TRUE(where.is_object() && where.contains("is_default")) << where.dump();
  EXPECT_TRUE(w.shows_text("lib-place-tag", where["is_default"].get<bool>() ? "默认" : "自定义"))
      << where.dump();
  w.click("lib-place-gear");
  ASSERT_TRUE(w.shows("lib-place-pick"));
  EXPECT_EQ(Window::item(w.dump(), "lib-place-home") != nullptr, !where["is_default"].get<bool>())
      << "恢复默认 only away from the default";
  EXPECT_EQ(w.ask("pick " + dest.string()), "ok");
  w.click("lib-place-pick");
  ASSERT_TRUE(w.shows("move-confirm-dialog")) << read_or_empty(w.err);
  w.ask("key Esc");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "move-confirm-dialog"); }));
  EXPECT_TRUE(fs::exists(t.lib / "docs")) << "nothing moved before the yes";

  ASSERT_TRUE(w.shows_text("export-place-tag", "桌面")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "export-place-pick"));
  w.click("export-place-gear");
  ASSERT_TRUE(w.shows("export-place-pick")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "export-place-home")) << "at the default: no way back to it";
  EXPECT_EQ(w.ask("pick " + exports.string()), "ok");
  w.click("export-place-pick");
  ASSERT_TRUE(w.shows_text("export-place-path", exports.string())) << read_or_empty(w.err);
  EXPECT_EQ(export_dir(), exports.string());
  picture(w, "settings-location-picked");
  ASSERT_TRUE(w.shows("export-place-home"));
  w.click("export-place-home");
  EXPECT_TRUE(wait_until([&] { return export_dir().find("(默认)") != std::string::npos; })) << export_dir();
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "export-place-home"); }));
  EXPECT_TRUE(w.shows_text("export-place-tag", "桌面"));
  // A second click on the gear shuts its part again.
  w.click("export-place-gear");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "export-place-pick"); }));
  EXPECT_TRUE(w.shows("lib-place-pick")) << "the library row keeps its own part open";
}
// Two picked materials are translated as one batch: the price for both is
// asked first, nothing is written before 确认, then both translations land
// and the report says so.
TEST_F(ShellE2E, PickedMaterialsAreTranslatedAsOneBatchAfterItsPrice) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  Window w(t, *display);
  ASSERT_TRUE(two_picks_priced_for_english(w));
  EXPECT_TRUE(w.shows_text("batch-panel-text", "翻译成英文 2 份，预计用 "));
  EXPECT_TRUE(w.shows_text("batch-go", "确认"));
  picture(w, "materials-batch-price");
  EXPECT_FALSE(fs::exists(a.parent_path() / "量子_en.md")) << "nothing runs before 确认";
  w.click("batch-go");
  ASSERT_TRUE(w.shows_text("batch-panel-text", "成了 2 份", 120s)) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "batch-retry")) << "nothing failed";
  EXPECT_TRUE(w.shows_text("batch-dismiss", "收起"));
  EXPECT_TRUE(fs::exists(a.parent_path() / "量子_en.md"));
  EXPECT_TRUE(fs::exists(b.parent_path() / "ml_en.md"));
  EXPECT_EQ(Window::item(w.dump(), "pick-bar"), nullptr);  // the picks are done with
  w.click("batch-dismiss");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "batch-panel"); }));
}

// 加工 over picked materials: 转简体 writes a simplified copy beside the
// one written in traditional characters and leaves the other alone; the move
// dialog makes a new folder and comes back with it chosen; 重命名… changes
// the title the library shows.
TEST_F(ShellE2E, PickedMaterialsAreProcessedMovedIntoAFolderMadeThereAndRenamed) {
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  std::ofstream(a) << "# 量子计算导论\n\n量子位元是計算的基本單位，English混排。\n";
  auto title_of = [&](const fs::path& body) {
    auto v = json::parse(t.env.run({"item", "show", body.string(), "--json"}).out, nullptr, false);
    if (!v.is_object() || !v["item"].is_object() || !v["item"]["csl"].is_object()) return std::string();
    return v["item"]["csl"].value("title", std::string());
  };
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  auto tile_of = [&](const std::string& title) -> std::string {
    auto d = w.dump();
    for (int i = 0; i < 3; ++i) {
      auto* it = Window::item(d, "doc-tile-title-" + std::to_string(i));
      if (it && it->value("text", "") == title) return std::to_string(i);
    }
    return "";
  };
  // A change reloads the list a moment later and may reorder its tiles:
  // the tiles are read once their order has held for a second.
  auto settled = [&] {
    std::string last;
    auto since = std::chrono::steady_clock::now();
    return wait_until([&] {
      std::string now = tile_of("量子") + "/" + tile_of("ml");
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      }
      return std::chrono::steady_clock::now() - since > 1s;
    });
  };
  std::string ta = tile_of("量子"), tb = tile_of("ml");
  ASSERT_FALSE(ta.empty());
  ASSERT_FALSE(tb.empty());

  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("pick-process"));
  w.click("doc-tile-" + ta);
  w.click("doc-tile-" + tb);
  ASSERT_TRUE(w.shows_text("pick-count", "已选 2 份"));
  w.click("pick-process");
  ASSERT_TRUE(w.shows("process-t2s")) << read_or_empty(w.err);
  picture(w, "materials-process-menu");
  w.click("process-t2s");
  const fs::path simplified = a.parent_path() / "量子_t2s.md";
  ASSERT_TRUE(wait_until([&] { return fs::exists(simplified); }, 60s)) << read_or_empty(w.err);
  std::ifstream in(simplified);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("计算的基本单位"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(b.parent_path() / "ml_t2s.md"));  // nothing traditional in it
  EXPECT_EQ(Window::item(w.dump(), "pick-bar"), nullptr);   // the batch ended pick mode
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    auto* n = Window::item(d, "notice-text");
    std::string s = n ? n->value("text", "") : "";
    return s == "已转成简体" || s == "这份里没有繁体字，不用转。";
  })) << read_or_empty(w.err);

  // A second 转简体 of the same material finds its copy there and says so.
  ASSERT_TRUE(settled());
  w.click("pick-toggle");
  w.click("doc-tile-" + tile_of("量子"));
  w.click("pick-process");
  ASSERT_TRUE(w.shows("process-t2s"));
  w.click("process-t2s");
  EXPECT_TRUE(
      w.shows_text("notice-text", "转简体没做成：已有一份「量子_t2s.md」，先把它改名或移到回收站再试", 60s))
      << read_or_empty(w.err);

  // 移到文件夹… → 新建文件夹… → back in the move with the new folder chosen.
  w.click("pick-toggle");
  w.click("doc-tile-" + tile_of("ml"));
  w.click("pick-move");
  ASSERT_TRUE(w.shows("move-folder-new"));
  w.click("move-folder-new");
  ASSERT_TRUE(w.shows_text("ops-title", "新建文件夹"));
  w.ask("type 读过");
  w.click("ops-confirm");
  ASSERT_TRUE(w.shows("move-to-读过")) << read_or_empty(w.err);
  EXPECT_TRUE(fs::is_directory(t.lib / "docs" / "读过"));
  EXPECT_TRUE(w.shows_text("ops-title", "把「ml」移到哪个文件夹？")) << w.dump().dump();
  picture(w, "materials-move-new-folder");
  w.click("ops-confirm");
  ASSERT_TRUE(w.shows_text("notice-text", "已移到「读过」：ml")) << read_or_empty(w.err);

  // 重命名… from a material's menu: only the shown title changes. The list
  // reloads after the move, so the tile is looked for until its menu opens
  // on this material (the name box starts with its title).
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    std::string tq = tile_of("量子");
    // A reload can take the tile or its menu away between seeing and
    // clicking it: that is another attempt, not a failure.
    if (tq.empty() || !w.shows("doc-tile-more-" + tq, 5s)) continue;
    if (w.ask("click doc-tile-more-" + tq) != "ok") continue;
    if (!w.shows("menu-rename", 5s)) continue;
    if (w.ask("click menu-rename") != "ok") continue;
    opened = wait_until(
        [&] {
          auto d = w.dump();
          auto* box = Window::item(d, "ops-name");
          return box && box->value("text", "") == "量子";
        },
        5s);
    if (!opened && Window::item(w.dump(), "ops-cancel")) w.click("ops-cancel");
  }
  ASSERT_TRUE(opened) << read_or_empty(w.err) << w.dump().dump();
  ASSERT_TRUE(w.shows_text("ops-title", "重命名素材"));
  EXPECT_TRUE(w.shows_text("ops-body", "只改库里显示的名字，原件的文件名不变。"));
  w.ask("key Ctrl+A");
  w.ask("type 量子入门");
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    auto* box = Window::item(d, "ops-name");
    return box && box->value("text", "") == "量子入门";
  })) << w.dump().dump();
  w.click("ops-confirm");
  ASSERT_TRUE(wait_until([&] { return title_of(a) == "量子入门"; }, 30s))
      << read_or_empty(w.err) << w.dump().dump();
  EXPECT_TRUE(w.shows_text("notice-text", "已重命名"));
  EXPECT_TRUE(fs::exists(a));  // the file keeps its name
  EXPECT_TRUE(wait_until([&] { return !tile_of("量子入门").empty(); }, 30s));
  EXPECT_EQ(Window::item(w.dump(), "ops-title"), nullptr);
}

// 保存原件 is read from varo and changed through it; 关 says what is lost.
TEST_F(ShellE2E, TheKeepOriginalsSwitchIsReadAndChangedThroughVaro) {
  auto held = [&] {
    auto v = json::parse(t.env.run({"config", "original", "--json"}).out, nullptr, false);
    return v.is_object() ? v.value("original", std::string()) : std::string();
  };
  ASSERT_EQ(held(), "copy");
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-settings")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("originals-off")) << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "originals-hint"), nullptr);  // on: nothing to warn of
  w.tap("originals-off");
  ASSERT_TRUE(w.shows_text("originals-hint", "关掉后，网页下线或文件挪走就找不回原件"))
      << read_or_empty(w.err);
  EXPECT_EQ(held(), "reference");
  EXPECT_TRUE(w.shows_text("settings-originals-line-0", "只记下原件在哪（引用）"));
  picture(w, "settings-originals-off");
  w.click("originals-on");
  ASSERT_TRUE(wait_until([&] { return held() == "copy"; })) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "originals-hint") == nullptr; }));
}

// A material that cards were made from says how many on its tile; one
// without cards shows no count.
TEST_F(ShellE2E, AMaterialsTileCountsTheCardsMadeFromIt) {
  fs::path a = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(a.empty());
  const std::string key = a.lexically_relative(t.lib).generic_string();
  for (const char* name : {"c1", "c2"})
    std::ofstream(t.lib / "cards" / (std::string(name) + ".md"))
        << "---\ntitle: " << name << "\nsources:\n  - " << key << "\n---\n正文。\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows_text("doc-tile-cards", "2 张卡片")) << read_or_empty(w.err);
  auto d = w.dump();
  size_t chips = 0;
  for (const auto& i : d["items"])
    if (i["name"] == "doc-tile-cards") ++chips;
  EXPECT_EQ(chips, 1u);  // the other materials have none
  picture(w, "materials-card-counts");
  // The rows of the list view say it too.
  w.click("lib-view-list");
  EXPECT_TRUE(w.shows_text("lib-row-cards", "2 张卡片")) << read_or_empty(w.err);
}
// A ten-page PDF written by Apache FOP, compared with its text: the pages
// come from varo render-pages a batch at a time as they come into view, the
// right column folds meanwhile, and the text views come back unchanged.
TEST_F(ShellE2E, TheOriginalsPagesShowBesideTheText) {
  auto pdf = t.env.dir() / "footnotes.pdf";
  fs::copy_file(varo::testing::source_dir() / "libs/strata/testdata/writers/fop-footnotes.pdf", pdf);
  Window w(t, *display, {pdf.string()});
  ASSERT_TRUE(w.shows("import-open-0", 90s)) << read_or_empty(w.err);
  // The conversion keeps its copy under originals/, which the listing finds.
  bool kept = false;
  for (const auto& e : fs::recursive_directory_iterator(t.lib / "originals"))
    kept = kept || e.path().filename() == "footnotes.pdf";
  ASSERT_TRUE(kept);
  ASSERT_EQ(w.ask("click import-open-0", 90s), "ok") << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  // The tab waits for the library row, which says the original shows page by page.
  ASSERT_TRUE(w.shows("doc-original")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-aside-col"));
  w.click("doc-original");
  ASSERT_TRUE(w.shows("doc-original-pane"));
  ASSERT_TRUE(w.shows("doc-original-image-0", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("doc-seg-0"));  // the text beside it
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-aside-col"); }));
  EXPECT_TRUE(w.shows_text("doc-aside", "对照原件时右栏收起"));
  // The first batch is six pages; the seventh waits until it is scrolled to.
  auto d = w.dump();
  const json* page0 = Window::item(d, "doc-original-page-0");
  ASSERT_NE(page0, nullptr);
  // FOP's pages are A4 portrait: taller than wide.
  EXPECT_GT((*page0)["h"].get<double>(), (*page0)["w"].get<double>());
  picture(w, "document-compare");
  for (int i = 1; i < 10; ++i) {
    std::string name = "doc-original-page-" + std::to_string(i);
    ASSERT_TRUE(w.shows(name)) << name;
    w.ask("reveal " + name);
    ASSERT_TRUE(w.shows("doc-original-image-" + std::to_string(i), 60s)) << name << read_or_empty(w.err);
  }
  // The pages stay for the way back; the text's own views return.
  w.click("doc-preview");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-original-pane"); }));
  EXPECT_TRUE(w.shows("doc-aside-col"));
  // Back again, the list goes to the page of the reading place (the top).
  w.click("doc-original");
  EXPECT_TRUE(w.shows("doc-original-image-0"));
  // The pictures are this run's, in the temporary folder, and go with it.
  auto runs = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(t.env.dir()))
      if (e.path().filename().string().rfind("varo-desktop-", 0) == 0) ++n;
    return n;
  };
  EXPECT_EQ(runs(), 1u);
  w.ask("quit", 5s);
  ASSERT_TRUE(wait_until([&] { return platform::child_try_wait(w.pid).has_value(); }, 20s));
  w.pid = 0;
  EXPECT_EQ(runs(), 0u);
}
// An original that is gone by the time its pages are asked for: the
// compare view says it cannot be opened and the text beside it stays.
TEST_F(ShellE2E, AnOriginalThatIsGoneSaysSoBesideTheText) {
  auto pdf = t.env.dir() / "gone.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", pdf);
  Window w(t, *display, {pdf.string()});
  ASSERT_TRUE(w.shows("import-open-0", 90s)) << read_or_empty(w.err);
  fs::path body = library_doc(t.lib, "gone.md");
  ASSERT_FALSE(body.empty());
  std::string text = read_or_empty(body);
  ASSERT_EQ(text.rfind("---\n", 0), 0u);
  platform::write_replace(
      body, "---\nsource_file: \"" + (t.env.dir() / "nowhere/gone.pdf").string() + "\"\n" + text.substr(4));
  // The library's own copy goes too, or the listing would find it there.
  std::vector<fs::path> copies;
  for (const auto& e : fs::recursive_directory_iterator(t.lib))
    if (e.is_regular_file() && e.path().filename() == "gone.pdf") copies.push_back(e.path());
  ASSERT_FALSE(copies.empty());
  for (const auto& c : copies) fs::remove(c);
  ASSERT_EQ(w.ask("click import-open-0", 90s), "ok") << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-original")) << read_or_empty(w.err);
  w.click("doc-original");
  EXPECT_TRUE(w.shows_text("doc-original-note", "原件打不开：", 60s)) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "doc-original-list"));
  EXPECT_TRUE(w.shows("doc-seg-0"));
  picture(w, "document-compare-gone");
}
// A recent document opened from the tray with the Materials list never
// loaded is looked up in the library; one trashed since the menu was read
// says so and the page shown stays.
TEST_F(ShellE2E, ARecentDocumentIsLookedUpAndOneTrashedSinceSaysSo) {
  auto trayer = platform::find_program("trayer");
  if (!trayer) GTEST_SKIP() << "trayer is not installed (Debian trayer)";
  Tray tray(t, *display, *trayer);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  std::map<std::string, std::string> recent;  // title → id
  ASSERT_TRUE(wait_until(
      [&] {
        auto menu = nlohmann::json::parse(w.ask("tray"), nullptr, false);
        if (!menu.is_array() || menu.size() != 9 || !menu[4]["children"].is_array()) return false;
        for (const auto& r : menu[4]["children"])
          if (r.value("id", "").rfind("recent:", 0) == 0) recent[r["text"]] = r["id"];
        return recent.count("量子") && recent.count("ml");
      },
      40s))
      << read_or_empty(w.err);
  fs::path ml = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(ml.empty());
  ASSERT_EQ(t.env.run({"library", "trash", t.lib.string(), ml.string(), "--json"}).exit_code, 0);
  EXPECT_EQ(w.ask("trayact " + recent["ml"]), "ok");
  EXPECT_TRUE(w.shows_text("notice-text", "没找到这份素材，可能已移走或删除", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("home-page"));
  EXPECT_EQ(w.ask("trayact " + recent["量子"]), "ok");
  EXPECT_TRUE(w.shows_text("doc-title", "量子", 60s)) << read_or_empty(w.err);
  picture(w, "document-from-tray");
}
// The Materials page's two picked notes become a topic from the pick menu:
// the estimate waits on the page's bar for 开始, the run ends there with
// 查看专题, and the topic is on the Topics page; one note then becomes
// cards the same way.
TEST_F(ShellE2E, PickedMaterialsBecomeATopicAndCardsFromThePickMenu) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  auto tile_of = [&](const std::string& title) -> std::string {
    auto d = w.dump();
    for (int i = 0; i < 3; ++i) {
      auto* t = Window::item(d, "doc-tile-title-" + std::to_string(i));
      if (t && t->value("text", "") == title) return "doc-tile-" + std::to_string(i);
    }
    return "";
  };
  std::string ta = tile_of("量子"), tb = tile_of("ml");
  ASSERT_FALSE(ta.empty());
  ASSERT_FALSE(tb.empty());
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("pick-ai"));
  w.click(ta);
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1 份"));
  // One note is not a topic: the menu says why.
  w.click("pick-ai");
  ASSERT_TRUE(w.shows_text("pick-make-1", "至少选 2 份素材")) << read_or_empty(w.err);
  w.ask("key Escape");
  w.click(tb);
  ASSERT_TRUE(w.shows_text("pick-count", "已选 2 份"));
  w.click("pick-ai");
  ASSERT_TRUE(w.shows_text("pick-make-1", "做成专题")) << read_or_empty(w.err);
  w.click("pick-make-1");
  ASSERT_TRUE(w.shows("make-start", 60s)) << read_or_empty(w.err);
  EXPECT_FALSE(w.shows_text("make-panel-text", "正在估算", 1s)) << "the estimate has answered";
  picture(w, "materials-make-topic-estimate");
  EXPECT_TRUE(w.shows("pick-bar")) << "the picks stay while the make is only priced";
  // The activity drawer lists the make waiting for its 开始; 去确认 leads back.
  w.click("nav-import");
  ASSERT_TRUE(w.shows("activity-chip"));
  w.click("activity-chip");
  ASSERT_TRUE(w.shows_text("activity-work-act", "去确认")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("activity-detail", "等你确认点数，确认后才开始"));
  w.click("activity-work-act");
  ASSERT_TRUE(wait_until([&] { return w.dump()["page"] == 3; }));
  ASSERT_TRUE(w.shows("make-start")) << read_or_empty(w.err);
  if (!Window::item(w.dump(), "pick-bar")) {
    // Leaving the page ended pick mode; the two notes are picked again.
    w.click("pick-toggle");
    w.click(ta);
    w.click(tb);
  }
  w.click("make-start");
  ASSERT_TRUE(w.shows_text("make-view", "查看专题", 120s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("make-panel-text", "专题已做好"));
  EXPECT_EQ(Window::item(w.dump(), "pick-bar"), nullptr) << "a topic under way ends pick mode";
  w.click("make-view");
  ASSERT_TRUE(wait_until([&] { return w.dump()["page"] == 6; })) << read_or_empty(w.err);
  // The library's own topic and the one just made.
  EXPECT_TRUE(wait_until([&] {
    int tiles = 0;
    for (const auto& i : w.dump().value("items", json::array()))
      if (i["name"] == "topic-tile-pick") ++tiles;
    return tiles == 2;
  })) << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "make-panel"), nullptr) << "查看 closes the make";

  // 加进专题… lists the topics; the one chosen is priced for the note.
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("pick-ai"));
  w.click(tile_of("ml"));
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1 份"));
  w.click("pick-ai");
  ASSERT_TRUE(w.shows_text("pick-make-2", "加进专题…")) << read_or_empty(w.err);
  w.click("pick-make-2");
  ASSERT_TRUE(w.shows("topic-add-dialog")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "把选中的 1 份加进哪个专题："));
  ASSERT_TRUE(w.shows("topic-choice-1")) << read_or_empty(w.err);
  w.click("topic-choice-0");
  w.click("topic-add-ok");
  ASSERT_TRUE(w.shows("make-start", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "topic-add-dialog"), nullptr);
  w.click("make-cancel");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "make-panel"); }));
  w.click("pick-cancel");

  // Cards from one note: the bar ends with 查看卡片 and leads to them.
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("pick-ai"));
  w.click(tile_of("量子"));
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1 份"));
  w.click("pick-ai");
  ASSERT_TRUE(w.shows_text("pick-make-0", "生成卡片")) << read_or_empty(w.err);
  w.click("pick-make-0");
  ASSERT_TRUE(w.shows("make-start", 60s)) << read_or_empty(w.err);
  w.click("make-start");
  // Cards keep the picks: the bar is the pick bar's until they are put away.
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "make-panel"); }));
  w.click("pick-cancel");
  ASSERT_TRUE(w.shows_text("make-view", "查看卡片", 120s)) << [&] {
    auto* t = Window::item(w.dump(), "make-panel-text");
    return t ? t->value("text", "") : std::string("no bar");
  }() << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("make-panel-text", "已写进库里"));
  picture(w, "materials-make-cards-done");
  w.click("make-view");
  ASSERT_TRUE(wait_until([&] { return w.dump()["page"] == 5; }));
  EXPECT_TRUE(w.shows("card-1")) << read_or_empty(w.err);
}
// Picked cards become one synthesis card: 综述 on the Cards page's pick
// bar asks the topic, 下一步 shows the price, nothing is written before
// 开始, and the written card opens.
TEST_F(ShellE2E, PickedCardsAreSynthesisedAfterTheirThemeAndPrice) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  fs::path source = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(source.empty());
  auto made = t.env.run({"kb", "make-cards", source.string(), "--yes", "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  auto cards_on_disk = [&] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(t.lib / "cards"))
      if (e.is_regular_file() && e.path().extension() == ".md") ++n;
    return n;
  };
  size_t before = cards_on_disk();

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-cards")) << read_or_empty(w.err);
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("card-1")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("pick-toggle", "选择"));
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows_text("pick-count", "点一下勾选卡片")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("pick-toggle", "完成"));
  w.click("card-0");
  ASSERT_TRUE(w.shows("card-pick-0"));
  EXPECT_FALSE(Window::item(w.dump(), "card-aside")) << "a click picks while picking";
  w.click("card-1");
  ASSERT_TRUE(w.shows_text("pick-count", "已选 2 张")) << read_or_empty(w.err);
  // The rows keep the picks: each shows its check box, a click unpicks.
  w.click("cards-view-list");
  ASSERT_TRUE(w.shows("card-row-pick-1")) << read_or_empty(w.err);
  w.click("card-row-1");
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1 张"));
  w.click("card-row-1");
  ASSERT_TRUE(w.shows_text("pick-count", "已选 2 张"));
  w.click("pick-synth");
  ASSERT_TRUE(w.shows("synth-dialog")) << read_or_empty(w.err);
  ASSERT_TRUE(type_in_box(w, "", "synth-theme", "量子计算的要点"));
  w.click("synth-next");
  // The estimate names the topic and the cards it takes.
  ASSERT_TRUE(w.shows_text("dialog-body", "把勾选的 2 张卡片按「量子计算的要点」", 60s))
      << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("synth-start", "开始"));
  picture(w, "cards-synthesis-price");
  EXPECT_EQ(cards_on_disk(), before) << "nothing is written before 开始";
  w.click("synth-start");
  ASSERT_TRUE(w.shows("card-aside", 120s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("notice-text", "综述卡已写好"));
  EXPECT_EQ(cards_on_disk(), before + 1);
  EXPECT_EQ(Window::item(w.dump(), "synth-dialog"), nullptr);
  EXPECT_FALSE(Window::item(w.dump(), "synth-panel")) << "the card opened: the strip has nothing to add";
}
// A topic is renamed from its 更多 menu: the name box holds the old title,
// an unchanged name does nothing, a new one is written and shown.
TEST_F(ShellE2E, ATopicIsRenamedFromItsPage) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topic-tile-pick")) << read_or_empty(w.err);
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-0")) << read_or_empty(w.err);
  w.click("topic-more");
  ASSERT_TRUE(w.shows("topic-rename"));
  w.click("topic-rename");
  ASSERT_TRUE(w.shows_text("ops-title", "重命名专题")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("ops-name", "量子计算专题"));
  EXPECT_EQ(Window::item(w.dump(), "ops-name")->value("placeholder", ""), "专题名");
  w.click("ops-confirm");
  EXPECT_TRUE(w.shows_text("ops-title", "重命名专题", 2s)) << "the same name renames nothing";
  ASSERT_TRUE(type_in_box(w, "", "ops-name", "量子比特入门"));
  picture(w, "topic-rename");
  w.click("ops-confirm");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ops-title"); })) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("notice-text", "已重命名")) << read_or_empty(w.err);
  std::ifstream index(t.lib / "topics/qc/_index.md");
  std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("量子比特入门"), std::string::npos) << text;
}
// A local engine chosen for AI work but not open is told before any price
// is asked; once the cloud is chosen, 重试 asks the price.
TEST_F(ShellE2E, ALocalEngineThatIsNotOpenIsToldBeforeAnyPrice) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto chosen = t.env.run({"engine", "use", "kestrel", "--no-start", "--json"});
  ASSERT_EQ(chosen.exit_code, 0) << chosen.out << chosen.err;
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-summarize"));
  w.click("ai-open-summarize");
  ASSERT_TRUE(w.shows_text("ai-status", "kestrel")) << read_or_empty(w.err);
  EXPECT_FALSE(w.shows_text("ai-status", "预扣", 2s)) << "no price while the engine is not open";
  picture(w, "ai-panel-engine-missing");
  auto cloud = t.env.run({"engine", "use", "cloud", "--json"});
  ASSERT_EQ(cloud.exit_code, 0) << cloud.out << cloud.err;
  w.click("ai-retry");
  EXPECT_TRUE(w.shows_text("ai-status", "预扣", 60s)) << read_or_empty(w.err);
}
// ---- list pick ----
// A reading list handed over as the web-clip service hands a list page:
// read by the real program from a site on loopback, shown with its entries
// (the one already in the library unticked), and the picked entry queued.
TEST_F(ShellE2E, AHandedOverListPageIsReadAndItsPickedEntryQueued) {
  auto book = [&](const std::string& title) {
    return html("<html><head><title>" + title + "</title></head><body><article><h1>" + title +
                "</h1><p>一本书的介绍，写得够长，能当正文。</p><p>第二段介绍。</p></article></body></html>");
  };
  varo::testing::HttpStub site([&](const varo::testing::StubRequest& q) {
    if (q.target == "/doulist/7/")
      return html(
          "<html><body><h1>秋天读的书</h1>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/101/\">河流 笔记</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/102/\">山林 笔记</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"https://movie.example/subject/5/\">一部电影</a></div></div></div>"
          "</body></html>");
    if (q.target == "/subject/101/") return book("River Notes");
    if (q.target == "/subject/102/") return book("Forest Notes");
    return varo::testing::StubResponse::text("no", 404);
  });
  t.env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  t.env.env["VARO_LIST_SITE_BASE_URL"] = site.base_url();
  varo::testing::url_notice_accept(t.env);
  const std::string list = site.base_url() + "/doulist/7/";
  // The second book is in the library already.
  auto held = t.env.run({list, "--select", "2"});
  ASSERT_EQ(held.exit_code, 0) << held.err;

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("act list-pick-link " + list), "ok");
  ASSERT_TRUE(w.shows("list-card", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(w.dump()["page"], 2) << "the hand-over opens the Import page";
  EXPECT_TRUE(w.shows_text("list-title", "《秋天读的书》"));
  EXPECT_TRUE(w.shows_text("list-summary", "读出 2 条，其中 1 条已在库里。另有 1 条这里导不了，跳过。"));
  EXPECT_TRUE(w.shows_text("list-import", "导入 1 条"));
  ASSERT_TRUE(w.shows("list-entry-1"));
  picture(w, "list-pick");
  w.click("list-entry-0");
  EXPECT_TRUE(w.shows_text("list-import", "导入 0 条"));
  w.click("list-entry-0");
  ASSERT_TRUE(w.shows_text("list-import", "导入 1 条"));
  w.click("list-import");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "list-card"); }));
  ASSERT_TRUE(w.shows("import-row-0", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("import-open-0", 120s)) << read_or_empty(w.err);
  EXPECT_EQ(docs_named(t.lib, "River Notes"), 1u);
  EXPECT_EQ(docs_named(t.lib, "Forest Notes"), 1u) << "the book held before is not fetched again";

  // A link that is no list page goes to the queue as it is.
  EXPECT_EQ(w.ask("act list-pick-link " + site.base_url() + "/posts/1"), "ok");
  EXPECT_TRUE(w.shows("import-row-1", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "list-card"), nullptr);
}
// The open-Import key chooses files in the dialog and queues them; text
// typed into the link box that is no link is asked about first and, being
// no identifier either, queues nothing and says so until it is edited.
TEST_F(ShellE2E, OpenImportPicksFilesAndTheLinkBoxAsksAboutText) {
  auto note = t.env.write("选来的.md", "# 选来的\n\n内容。\n");
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("pick " + note.string()), "ok");
  w.ask("key Ctrl+O");
  ASSERT_TRUE(w.shows("import-page")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("import-open-0", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(docs_named(t.lib, "选来的"), 1u);
  ASSERT_TRUE(type_in_box(w, "nav-import", "import-link", "这不是链接"));
  w.click("import-link-add");
  ASSERT_TRUE(w.shows_text("import-link-hint", "这不像网页链接，也不是 DOI / ISBN / arXiv 号", 30s))
      << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "import-row-1"), nullptr);
  picture(w, "import-link-hint");
  w.click("import-link");
  w.ask("type 了");  // an edit takes the hint away
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "import-link-hint"); }));
}

// A link typed into the Import page's link box is read as a list page
// first: the list's entries are offered for picking and nothing is queued
// before the pick; a link that is no list page is queued as it is. Either
// way the box empties once the listing has taken its link.
TEST_F(ShellE2E, TheLinkBoxOffersAListPagesEntriesBeforeQueueing) {
  varo::testing::HttpStub site([&](const varo::testing::StubRequest& q) {
    if (q.target == "/doulist/9/")
      return html(
          "<html><body><h1>冬天读的书</h1>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/201/\">雪 笔记</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/202/\">冰 笔记</a></div></div></div>"
          "</body></html>");
    if (q.target == "/posts/3")
      return html(
          "<html><head><title>一篇文章</title></head><body><article><h1>一篇文章</h1>"
          "<p>一段够长的正文，能当文章读。</p><p>第二段正文。</p></article></body></html>");
    return varo::testing::StubResponse::text("no", 404);
  });
  t.env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  t.env.env["VARO_LIST_SITE_BASE_URL"] = site.base_url();
  varo::testing::url_notice_accept(t.env);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows("import-page")) << read_or_empty(w.err);
  // A space before the address (the probe's line drops one after it).
  ASSERT_TRUE(type_in_box(w, "nav-import", "import-link", " " + site.base_url() + "/doulist/9/"));
  w.click("import-link-add");
  ASSERT_TRUE(w.shows("list-card", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("list-title", "《冬天读的书》"));
  EXPECT_TRUE(w.shows_text("list-import", "导入 2 条"));
  EXPECT_EQ(Window::item(w.dump(), "import-row-0"), nullptr) << "nothing is queued before the pick";
  {
    auto d = w.dump();
    auto box = Window::item(d, "import-link");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value("text", "?"), "") << "the listed link leaves the box";
  }
  picture(w, "import-link-list");
  w.click("list-dismiss");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "list-card"); }));
  EXPECT_EQ(Window::item(w.dump(), "import-row-0"), nullptr) << "a dismissed list queues nothing";

  ASSERT_TRUE(type_in_box(w, "nav-import", "import-link", site.base_url() + "/posts/3"));
  w.click("import-link-add");
  ASSERT_TRUE(w.shows("import-row-0", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(Window::item(w.dump(), "list-card"), nullptr);
  EXPECT_TRUE(wait_until([&] {
    auto d = w.dump();
    auto box = Window::item(d, "import-link");
    return box && box->value("text", "?").empty();
  }));

  // Escape leaves the box: what is typed next no longer goes into it.
  ASSERT_TRUE(type_in_box(w, "nav-import", "import-link", "ab"));
  ASSERT_TRUE(w.shows_text("import-link", "ab"));
  w.ask("key Escape");
  w.ask("type c");
  {
    auto d = w.dump();
    auto box = Window::item(d, "import-link");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value("text", "?"), "ab");
  }
}
// The export styles of the writing preferences as submenus of 导出: EPUB
// offers its eight built-in styles, the chosen one exports and becomes
// 按上次, and 加工 still opens after the export.
TEST_F(ShellE2E, ExportStylesAreSubmenusAndTheChosenOneIsRemembered) {
  fs::path doc = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(doc.empty());
  fs::path out = t.env.dir() / "导出";
  fs::create_directories(out);
  ASSERT_EQ(t.env.run({"config", "export-dir", out.string()}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);

  struct Style {
    const char* id;
    const char* name;
  } styles[] = {{"zhusha", "朱砂"}, {"zhuqing", "竹青"}, {"mohei", "墨黑"}};
  ASSERT_TRUE(export_submenu_use(
      w, "doc-export-md2epub", "doc-export-md2epub-hailan",
      [&](const std::string& hailan) {
        EXPECT_TRUE(w.shows_text(hailan, "海蓝")) << read_or_empty(w.err);
        EXPECT_TRUE(w.shows("doc-export-md2docx")) << "Word has no styles: a plain entry";
        EXPECT_FALSE(Window::item(w.dump(), "doc-export-last")) << "nothing exported yet";
        for (const auto& st : styles)
          EXPECT_TRUE(w.shows_text(std::string("doc-export-md2epub-") + st.id, st.name)) << st.id;
        EXPECT_FALSE(Window::item(w.dump(), "doc-export-md2epub-default"))
            << "styles there: no built-in default";
        picture(w, "doc-export-styles");
        return w.ask("click " + hailan) == "ok";
      }))
      << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("notice-text", "已导出到", 60s)) << read_or_empty(w.err);
  size_t epub = 0;
  for (const auto& d : fs::directory_iterator(out)) epub += d.path().extension() == ".epub";
  EXPECT_EQ(epub, 1u);

  // 加工 opens after an export.
  w.click("doc-process");
  ASSERT_TRUE(w.shows("doc-process-t2s")) << read_or_empty(w.err);
  w.ask("key Escape");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-process-t2s"); }));

  // The style chosen is 按上次.
  w.click("doc-export");
  ASSERT_TRUE(w.shows_text("doc-export-last", "按上次：EPUB · 海蓝")) << read_or_empty(w.err);
}
// The local engine chosen but not installed: the AI panel says so and
// offers 去官网下载, which opens the download page; 开始 stays off. The
// panel's dimmed backdrop covers the right column too.
TEST_F(ShellE2E, TheAiPanelLeadsToTheLocalEngineDownloadAndCoversTheRightColumn) {
  ASSERT_EQ(t.env.run({"engine", "use", "local"}).exit_code, 0);
  fs::path bin = t.env.dir() / "browser", opened = t.env.dir() / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  t.env.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  fs::path doc = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(doc.empty());
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-aside-col"));
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-translate"));
  w.click("ai-open-translate");
  ASSERT_TRUE(w.shows_text("ai-local-way-out", "去官网下载")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("ai-go")) << "not short of points: 开始, not 补充点数";
  EXPECT_FALSE(Window::item(w.dump(), "ai-top-up"));

  // The right column lies under the backdrop: a corner of it far from the
  // card is dimmed, not drawn in its own light surface.
  auto shown = w.dump();
  auto col = Window::item(shown, "doc-aside-col");
  ASSERT_TRUE(col);
  picture(w, "ai-panel-over-aside");
  std::ifstream in(t.env.dir() / "ai-panel-over-aside.ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  std::string px(static_cast<size_t>(width) * height * 3, '\0');
  in.read(px.data(), static_cast<std::streamsize>(px.size()));
  int x = static_cast<int>((*col)["x"].get<double>() + (*col)["w"].get<double>()) - 12;
  int y = static_cast<int>((*col)["y"].get<double>() + (*col)["h"].get<double>()) - 12;
  ASSERT_TRUE(x > 0 && y > 0 && x < width && y < height) << x << "," << y;
  size_t at = (static_cast<size_t>(y) * width + x) * 3;
  int light = (uint8_t(px[at]) + uint8_t(px[at + 1]) + uint8_t(px[at + 2])) / 3;
  EXPECT_LT(light, 215) << "the right column is drawn over the dialog's backdrop";

  w.click("ai-local-way-out");
  EXPECT_TRUE(wait_until([&] { return !read_or_empty(opened).empty(); }, 10s));
  EXPECT_NE(read_or_empty(opened).find("kestrel"), std::string::npos) << read_or_empty(opened);
  EXPECT_TRUE(w.shows("ai-panel")) << "the panel stays for 重试";
}
// The Document page's path row: 复制 reads 已复制 for a second, then 复制
// again; Escape with no dialog open closes the document, and on the
// Recipes page it closes an unchanged editor.
TEST_F(ShellE2E, ThePathIsCopiedWithAShortMarkAndEscapeClosesTheEditors) {
  fs::path doc = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(doc.empty());
  auto opened_at = [&]() -> std::optional<int64_t> {
    auto listed = json::parse(t.env.run({"library", "list", t.lib.string(), "--json"}).out, nullptr, false);
    if (!listed.is_object() || !listed["docs"].is_array()) return std::nullopt;
    for (const auto& d : listed["docs"])
      if (d.value("path", "").find("量子.md") != std::string::npos && d["opened_at"].is_number_integer())
        return d["opened_at"].get<int64_t>();
    return std::nullopt;
  };
  ASSERT_FALSE(opened_at()) << "not opened yet";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("doc-path-text", "量子.md")) << read_or_empty(w.err);
  // The opening is told to the library, which orders 最近打开 by it.
  EXPECT_TRUE(wait_until([&] { return opened_at().has_value(); })) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("doc-path-copy", "复制"));
  ASSERT_TRUE(w.shows("doc-path-open"));
  w.click("doc-path-copy");
  ASSERT_TRUE(w.shows_text("doc-path-copy", "已复制", 5s)) << read_or_empty(w.err);
  picture(w, "doc-path-copied");
  EXPECT_TRUE(wait_until(
      [&] {
        auto d = w.dump();
        auto i = Window::item(d, "doc-path-copy");
        return i && i->value("text", "") == "复制";
      },
      10s))
      << "the mark goes by itself";

  // Escape backs out of the document to the list it was opened from.
  w.click("doc-path-text");
  w.ask("key Escape");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-seg-0"); })) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows("materials-filter"));

  // The recipe editor, opened blank and left unchanged, closes on Escape.
  w.click("nav-recipes");
  ASSERT_TRUE(w.shows("recipe-new")) << read_or_empty(w.err);
  w.click("recipe-new");
  ASSERT_TRUE(w.shows("recipe-pick-blank"));
  w.click("recipe-pick-blank");
  ASSERT_TRUE(w.shows("recipe-cancel")) << read_or_empty(w.err);
  w.ask("key Escape");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "recipe-cancel"); })) << read_or_empty(w.err);
}
// 转成简体 on the Document page shows the new version at once; the version
// then goes to the recycle bin from its chip's menu and the reader comes
// back to the body.
TEST_F(ShellE2E, AProcessedVersionShowsAtOnceAndGoesToTheRecycleBinFromItsChip) {
  auto note = t.env.write("繁體札記.md", "# 繁體札記\n\n這是一段繁體中文，關於圖書館。\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  fs::path body = json::parse(added.out)["results"][0]["output"].get<std::string>();
  const fs::path simplified = body.parent_path() / (body.stem().string() + "_t2s.md");
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "札記"));
  ASSERT_TRUE(w.shows_text("doc-title", "繁體札記")) << read_or_empty(w.err);
  w.click("doc-process");
  ASSERT_TRUE(w.shows("doc-process-t2s")) << read_or_empty(w.err);
  w.click("doc-process-t2s");
  ASSERT_TRUE(w.shows_text("notice-text", "已转成简体", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(fs::exists(simplified));
  ASSERT_TRUE(w.shows_text("sidecar-1", "当前")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("doc-version-chip", "简体版"));

  // The same run again finds its copy there and does not replace it.
  w.click("doc-process");
  ASSERT_TRUE(w.shows("doc-process-t2s")) << read_or_empty(w.err);
  w.click("doc-process-t2s");
  EXPECT_TRUE(
      w.shows_text("notice-text", "转简体没做成：已有一份「" + simplified.filename().string() + "」", 60s))
      << read_or_empty(w.err);

  w.ask("reveal sidecar-more-1");
  w.click("sidecar-more-1");
  ASSERT_TRUE(w.shows("sidecar-trash-1")) << read_or_empty(w.err);
  picture(w, "document-version-menu");
  w.click("sidecar-trash-1");
  ASSERT_TRUE(w.shows_text("notice-text", "「简体版」已移到回收站", 60s)) << read_or_empty(w.err);
  EXPECT_FALSE(fs::exists(simplified)) << "the version went to the recycle bin";
  EXPECT_TRUE(fs::exists(body)) << "the body stays";
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "sidecar-1"); })) << read_or_empty(w.err);
}
// A new version an update saved beside its topic before the window opened:
// the Topic page asks the library and offers it, and the switch goes to it.
TEST_F(ShellE2E, AVersionSavedBesideItsTopicEarlierIsOfferedWhenTheTopicOpens) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty() || b.empty());
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto made = t.env.run({"kb", "make-topic", a.string(), "--title", "早先的专题", "--yes", "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  fs::path topic, chapter;
  for (const auto& e : fs::recursive_directory_iterator(t.lib / "topics"))
    if (e.path().filename() == "_index.md" && read_or_empty(e.path()).find("早先的专题") != std::string::npos)
      topic = e.path().parent_path();
  ASSERT_FALSE(topic.empty());
  for (const auto& e : fs::directory_iterator(topic))
    if (e.path().extension() == ".md" && e.path().filename() != "_index.md") chapter = e.path();
  ASSERT_FALSE(chapter.empty());
  // Edited by hand, so the update is saved beside rather than over it.
  std::ofstream(chapter, std::ios::app) << "\n在这里补了一句。\n";
  auto updated = t.env.run({"kb", "update-topic", topic.string(), b.string(), "--yes", "--json"});
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  std::vector<fs::path> versions;
  for (const auto& e : fs::directory_iterator(topic.parent_path()))
    if (read_or_empty(e.path() / "_index.md").find("new_version_of") != std::string::npos)
      versions.push_back(e.path());
  ASSERT_EQ(versions.size(), 1u) << "the update saved its version beside the topic";
  // Its own title, so that the filter below finds the original alone.
  ASSERT_EQ(t.env.run({"library", "topic-rename", versions[0].string(), "--title", "后来的新版", "--json"})
                .exit_code,
            0);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topics-filter"));
  auto typed = type_in_box(w, "nav-topics", "topics-filter", "早先的");
  ASSERT_TRUE(typed) << read_or_empty(w.err);
  ASSERT_TRUE(wait_until([&] {
    int tiles = 0;
    for (const auto& i : w.dump().value("items", json::array()))
      if (i["name"] == "topic-tile-pick") ++tiles;
    return tiles == 1;
  })) << read_or_empty(w.err);
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-1")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("topic-newer-0", "有新版本", 30s)) << read_or_empty(w.err);
  picture(w, "topic-earlier-version");
  w.click("topic-switch");
  ASSERT_TRUE(w.shows_text("notice-text", "已换成新版", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "topic-newer-0") == nullptr; }));
}

// Emphasis beside Chinese quotation marks is bold in the reader, not stars.
TEST_F(ShellE2E, TheReaderShowsEmphasisBesideChinesePunctuationAsBold) {
  auto note = t.env.write("强调.md", "# 强调\n\n中文**“引号”**中文，以及**粗体**，完。\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "强调"));
  ASSERT_TRUE(w.shows_text("doc-title", "强调")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-seg-0"));
  json d;
  ASSERT_TRUE(wait_until([&] {
    d = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
    return !d.is_discarded() && d.contains("plain") &&
           d["plain"].get<std::string>().find("引号") != std::string::npos;
  })) << d.dump();
  const std::string plain = d["plain"].get<std::string>();
  EXPECT_EQ(plain.find('*'), std::string::npos) << plain;
  EXPECT_GE(d["bold"].get<int>(), 2) << d.dump();
  picture(w, "reader-cjk-emphasis");
}

// Formulas are drawn by the engine and shown as pictures; one it cannot
// draw stays as its TeX.
TEST_F(ShellE2E, TheReaderShowsFormulasAsPictures) {
  auto note = t.env.write("公式笔记.md",
                          "# 公式笔记\n\n质能 $E=mc^2$ 守恒。\n\n$$\\sum_{i=1}^n i = \\frac{n(n+1)}{2}$$\n\n"
                          "坏的 $\\frac{a$ 留着。\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "公式笔记"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  json d;
  EXPECT_TRUE(wait_until(
      [&] {
        d = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
        return !d.is_discarded() && d.contains("images") && d["images"].get<int>() == 2;
      },
      30s))
      << d.dump() << read_or_empty(w.err);
  const std::string plain = d.value("plain", "");
  EXPECT_EQ(plain.find("E=mc^2"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\\frac{a"), std::string::npos) << plain;
  // The page's head shows the title: the heading that repeats it is not read twice.
  EXPECT_EQ(plain.find("公式笔记"), std::string::npos) << plain;
  EXPECT_TRUE(w.shows_text("doc-title", "公式笔记")) << w.dump().dump();
  picture(w, "reader-formulas");
}
// 重新转换… from a material's menu: the dialog asks first (a local PDF costs
// nothing), varo converts it again, keeps the new result beside a text the
// user edited, and the offer swaps it in with the old text to the bin.
TEST_F(ShellE2E, AnEditedMaterialIsConvertedAgainAndTheNewResultSwappedIn) {
  auto pdf = t.env.dir() / "reader-sample.pdf";
  fs::copy_file(varo::testing::source_dir() / "desktop/testdata/reader-sample.pdf", pdf);
  ASSERT_EQ(t.env.run({"--", pdf.string()}).exit_code, 0);
  fs::path body = library_doc(t.lib, "reader-sample.md");
  ASSERT_FALSE(body.empty());
  { std::ofstream(body, std::ios::app) << "\n我加的一行批注。\n"; }
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(type_in_box(w, "nav-library", "materials-filter", "Quantum"));
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    return Window::item(d, "doc-tile-more-0") && !Window::item(d, "doc-tile-1");
  })) << read_or_empty(w.err);
  w.click("doc-tile-more-0");
  ASSERT_TRUE(w.shows("menu-reconvert-0")) << w.dump().dump();
  w.click("menu-reconvert-0");
  ASSERT_TRUE(w.shows_text("reconvert-title", "重新转换「")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("reconvert-body", "用库里留着的原件再转一遍。你改过的不会被覆盖"))
      << read_or_empty(w.err);
  picture(w, "materials-reconvert-dialog");
  w.click("reconvert-ok");
  ASSERT_TRUE(w.shows_text("reconvert-title", "的新结果另存了一份", 90s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("reconvert-body", "旧稿导入后改过，或判断不出是否改过，因此没有覆盖。旧稿未动"));
  EXPECT_TRUE(w.shows_text("reconvert-cancel", "两份都留着"));
  picture(w, "materials-reconvert-replace");
  EXPECT_NE(read_or_empty(body).find("我加的一行批注"), std::string::npos) << "nothing is swapped before yes";
  w.click("reconvert-ok");
  ASSERT_TRUE(w.shows_text("notice-text", "已换成重新转换的结果，旧稿移到了回收站", 60s))
      << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "reconvert-title") == nullptr; }));
  EXPECT_EQ(read_or_empty(body).find("我加的一行批注"), std::string::npos);
  EXPECT_NE(read_or_empty(body).find("Quantum"), std::string::npos);

  // The Document page's 加工 menu asks the same question.
  ASSERT_TRUE(w.shows("doc-tile-0"));
  w.click("doc-tile-0");
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  w.click("doc-process");
  ASSERT_TRUE(w.shows("doc-process-reconvert")) << w.dump().dump();
  w.click("doc-process-reconvert");
  ASSERT_TRUE(w.shows_text("reconvert-title", "重新转换「")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("reconvert-body", "用库里留着的原件再转一遍。"));
  w.click("reconvert-cancel");
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "reconvert-title") == nullptr; }));
}
// A make job that an earlier session left in the cloud: the cards of
// 量子.md made through the stand-in under `key`, taken off the disk again
// (the session ended before they landed), and the ticket saying the cloud
// took the job. `cards` gets their paths.
::testing::AssertionResult make_job_left_in_cloud(varo_desktop::testing::TestLibrary& t,
                                                  const std::string& url, const std::string& key,
                                                  std::vector<fs::path>& cards) {
  fs::path source = library_doc(t.lib, "量子.md");
  if (source.empty()) return ::testing::AssertionFailure() << "no 量子.md in the library";
  t.env.env["ORAV_CLOUD_URL"] = url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  auto made = t.env.run({"-y", "kb", "make-cards", source.string(), "--json", "--idempotency-key", key});
  if (made.exit_code != 0) return ::testing::AssertionFailure() << made.out << made.err;
  std::istringstream lines(made.out);
  for (std::string line; std::getline(lines, line);) {
    auto v = json::parse(line, nullptr, false);
    if (v.is_object() && v.value("type", "") == "result")
      for (const auto& c : v["written"]) cards.push_back(c["path"].get<std::string>());
  }
  if (cards.empty()) return ::testing::AssertionFailure() << "no cards made: " << made.out;
  for (const auto& c : cards) fs::remove(c);
  if (t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code != 0)
    return ::testing::AssertionFailure() << "the index did not sync";
  if (!pending::make_pending_record(t.env.root(), t.lib, pending::MakeKind::Cards, {source.string()},
                                    std::nullopt, key, true, static_cast<uint64_t>(std::time(nullptr))))
    return ::testing::AssertionFailure() << "no ticket written";
  return ::testing::AssertionSuccess();
}

// A make job that an earlier session left in the cloud (its ticket says
// the cloud took it) is offered at the next start; 取回 fetches its cards
// with the same key, without making them again, and crosses the ticket off.
TEST_F(ShellE2E, AMakeJobLeftInTheCloudIsFetchedAfterARestart) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  std::vector<fs::path> cards;
  ASSERT_TRUE(make_job_left_in_cloud(t, standin.url, "desk-e2e-left", cards));
  fs::path tickets = pending::ticket_file(t.env.root(), t.lib, "pending");
  ASSERT_NE(read_or_empty(tickets).find("desk-e2e-left"), std::string::npos);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("make-fetch", 30s)) << read_or_empty(w.err) << w.dump().dump();
  EXPECT_TRUE(w.shows_text("make-panel-text", "还在云端"));
  picture(w, "materials-make-leftover");
  w.click("make-fetch");
  ASSERT_TRUE(w.shows_text("make-panel-text", "已写进库里 " + std::to_string(cards.size()) + " 张卡片", 60s))
      << read_or_empty(w.err);
  for (const auto& c : cards) EXPECT_TRUE(fs::exists(c)) << c;
  EXPECT_TRUE(wait_until([&] { return read_or_empty(tickets).find("desk-e2e-left") == std::string::npos; }))
      << read_or_empty(tickets);
  picture(w, "materials-make-fetched");
}
// A PDF that did not convert (it is broken) offers 重新转换… with the reason
// it failed last time; varo refuses again, and the dialog says so and stays.
TEST_F(ShellE2E, AFailedMaterialIsOfferedAReconversionThatSaysWhyItFailedAgain) {
  auto bad = t.env.write("坏了.pdf", "%PDF-1.4\ngarbage");
  (void)t.env.run({"--", bad.string()});
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-more-3")) << "the three materials and the failed one";
  bool opened = false;
  for (int i = 0; i < 4 && !opened; ++i) {
    w.click("doc-tile-more-" + std::to_string(i));
    opened = w.shows("menu-reconvert-2", 3s);
    if (!opened) w.ask("key Escape");
  }
  ASSERT_TRUE(opened) << "no failed material offers a reconversion: " << w.dump().dump();
  w.click("menu-reconvert-2");
  ASSERT_TRUE(w.shows_text("reconvert-body", "上次没转成：")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("reconvert-body", "。用库里留着的原件再转一遍。"));
  picture(w, "materials-reconvert-failed");
  w.click("reconvert-ok");
  // varo names why the kept original would not convert: it is broken.
  ASSERT_TRUE(w.shows_text("reconvert-error", "文件已损坏，请重新导出后再拖进来", 60s))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("reconvert-ok", "重新转换")) << "the dialog stays for another try";
  w.click("reconvert-cancel");
  EXPECT_TRUE(wait_until([&] { return Window::item(w.dump(), "reconvert-title") == nullptr; }));
}

}  // namespace
}  // namespace varo_desktop

// ---- search chips and the result sections ----

namespace varo_desktop {
namespace {

// A negated word becomes a chip; its × takes the word out of the box and
// searches again; 全部 › of the materials opens their list searched alike.
TEST_F(ShellE2E, SearchChipsDropTheirConditionAndASectionOpensItsList) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-search")) << read_or_empty(w.err);
  w.click("nav-search");
  ASSERT_TRUE(w.shows("search-box"));
  ASSERT_TRUE(type_in_box(w, "nav-search", "search-box", "量子 -猫咪"));
  ASSERT_TRUE(w.shows_text("search-chip-1", "")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("found-item-0"));
  EXPECT_TRUE(w.shows("found-section-2")) << "the chapters' section";
  EXPECT_TRUE(w.shows_text("search-chip-text-1", "不含 猫咪"));
  EXPECT_FALSE(Window::item(w.dump(), "search-chip-0")) << "the plain word has no chip";
  picture(w, "search-chips");
  w.click("search-chip-drop-1");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "search-chip-1"); }));
  EXPECT_TRUE(w.shows_text("search-box", "量子"));
  auto box = w.dump();
  ASSERT_TRUE(Window::item(box, "search-box"));
  EXPECT_EQ((*Window::item(box, "search-box"))["text"], "量子");
  ASSERT_TRUE(w.shows("found-item-0"));
  w.click("found-all-0");
  EXPECT_TRUE(wait_until([&] { return w.dump()["page"] == 3; }));
  EXPECT_TRUE(w.shows_text("materials-filter", "量子"));
}

}  // namespace
}  // namespace varo_desktop

// ---- the AI panel's style chips ----

namespace varo_desktop {
namespace {

bool chip_checked(Window& w, const std::string& name) {
  auto d = w.dump();
  auto i = Window::item(d, name);
  return i && i->value("checked", false);
}

// The style rows list the writing preferences; a chosen translation style
// is priced again, a chosen summary style is the next panel's default.
TEST_F(ShellE2E, TheAiPanelOffersTheWritingPreferencesStylesAndRemembersASummaryStyle) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "量子计算"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);

  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-translate"));
  w.click("ai-open-translate");
  ASSERT_TRUE(w.shows_text("ai-style-0", "直译")) << read_or_empty(w.err);
  EXPECT_TRUE(chip_checked(w, "ai-style-default"));
  EXPECT_FALSE(chip_checked(w, "ai-style-0"));
  ASSERT_TRUE(w.shows_text("ai-status", "预扣")) << read_or_empty(w.err);
  w.click("ai-style-0");
  EXPECT_TRUE(
      wait_until([&] { return chip_checked(w, "ai-style-0") && !chip_checked(w, "ai-style-default"); }));
  EXPECT_TRUE(w.shows_text("ai-status", "预扣")) << "priced again for the style";
  picture(w, "ai-styles");
  w.click("ai-dialog-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ai-panel"); }));

  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-summarize"));
  w.click("ai-open-summarize");
  ASSERT_TRUE(w.shows("ai-summary-style-1")) << read_or_empty(w.err);
  EXPECT_TRUE(chip_checked(w, "ai-summary-style-auto"));
  w.click("ai-summary-style-1");
  EXPECT_TRUE(wait_until([&] { return chip_checked(w, "ai-summary-style-1"); }));
  EXPECT_TRUE(wait_until([&] {
    return read_or_empty(t.env.root() / "desktop.toml").find("ai_summary_style") != std::string::npos;
  })) << read_or_empty(t.env.root() / "desktop.toml");
  w.click("ai-dialog-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ai-panel"); }));
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-summarize"));
  w.click("ai-open-summarize");
  ASSERT_TRUE(w.shows("ai-summary-style-1"));
  EXPECT_TRUE(wait_until([&] { return chip_checked(w, "ai-summary-style-1"); })) << "the last style again";
  EXPECT_FALSE(chip_checked(w, "ai-summary-style-auto"));

  // Improve lists the templates, the stored one chosen.
  w.click("ai-dialog-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ai-panel"); }));
  w.click("doc-ai");
  ASSERT_TRUE(w.shows("ai-open-improve"));
  w.click("ai-open-improve");
  ASSERT_TRUE(w.shows("ai-template-1")) << read_or_empty(w.err);
  EXPECT_TRUE(chip_checked(w, "ai-template-0")) << "writing_master, listed first";
}

}  // namespace
}  // namespace varo_desktop

// ---- pick mode of the Topics page ----

namespace varo_desktop {
namespace {

// 选择 puts the Topics page into pick mode; a ticked topic goes to the
// recycle bin through the library's own trash after the question.
TEST_F(ShellE2E, TopicsArePickedAndMovedToTheRecycleBin) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topic-tile-pick"));
  EXPECT_TRUE(w.shows_text("pick-toggle", "选择"));
  EXPECT_FALSE(Window::item(w.dump(), "topics-pick-bar"));
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("topics-pick-bar"));
  EXPECT_TRUE(w.shows_text("pick-toggle", "完成"));
  EXPECT_TRUE(w.shows_text("pick-count", "点一下勾选"));
  ASSERT_TRUE(w.shows("topic-tile-check-0"));
  w.click("topic-tile-check-0");
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1"));
  picture(w, "topics-pick");
  EXPECT_EQ(w.dump()["page"], 6) << "a tick opens nothing";
  w.click("pick-trash");
  ASSERT_TRUE(w.shows_text("ops-title", "移到回收站")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("ops-title", "专题"));
  w.click("ops-confirm");
  EXPECT_TRUE(w.shows("topics-empty", 60s)) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "topics-pick-bar")) << "pick mode ends with the move";
  // A second press of 选择 and 完成 leaves pick mode.
  w.click("pick-toggle");
  EXPECT_TRUE(w.shows_text("pick-toggle", "完成"));
  w.click("pick-toggle");
  EXPECT_TRUE(w.shows_text("pick-toggle", "选择"));
}

}  // namespace
}  // namespace varo_desktop

// ---- the Materials tiles keep their place across a reload ----

namespace varo_desktop {
namespace {

// Scrolled down the Materials tiles grouped by format, a material of the
// first group leaves the library: its group loses a line, and the tile that
// was at the top of the view stays where it was on the screen.
TEST_F(ShellE2E, AReloadedMaterialsPageKeepsTheTileInViewInPlace) {
  varo_desktop::testing::write_materials(t.lib, 20);
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  // The smallest window: three tiles to a line.
  std::ofstream(t.env.root() / "desktop.toml", std::ios::app) << "window = [960, 600]\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-8")) << read_or_empty(w.err);
  // Grouped by format the nine tiles of a page reach past the window.
  w.click("lib-arrange");
  ASSERT_TRUE(w.shows("lib-group-1"));
  w.click("lib-group-1");
  ASSERT_TRUE(w.shows("lib-group-head-2"));
  w.ask("key Escape");
  ASSERT_EQ(w.ask("reveal doc-tile-8"), "ok");
  // The first tile line reaching into the view, and the middle tile of it.
  auto d = w.dump();
  const json* main = Window::item(d, "main");
  ASSERT_TRUE(main);
  const double top = (*main)["y"].get<double>();
  auto y_of = [](const json& dump, int i) {
    return (*Window::item(dump, "doc-tile-" + std::to_string(i)))["y"].get<double>();
  };
  int first = -1, last = -1;
  for (int i = 0; i < 9; ++i) {
    if (!Window::item(d, "doc-tile-" + std::to_string(i))) continue;
    double h = (*Window::item(d, "doc-tile-" + std::to_string(i)))["h"].get<double>();
    if (first < 0 && y_of(d, i) + h > top) first = i;
    if (first >= 0 && y_of(d, i) == y_of(d, first)) last = i;
  }
  ASSERT_GE(first, 1) << "scrolled past the first line" << d.dump()
                      << (picture(w, "materials-anchor-before"), "");
  const int mid = first + (last - first) / 2;
  const std::string title = (*Window::item(d, "doc-tile-title-" + std::to_string(mid)))["text"];
  const double was = y_of(d, mid);
  // The first material (the first group's first tile) leaves.
  const std::string gone = (*Window::item(d, "doc-tile-title-0"))["text"];
  ASSERT_NE(gone, title);
  for (const auto& e : fs::recursive_directory_iterator(t.lib / "docs"))
    if (e.path().filename() == "item.json" &&
        read_or_empty(e.path()).find("\"" + gone + "\"") != std::string::npos) {
      fs::remove_all(e.path().parent_path());
      break;
    }
  ASSERT_TRUE(w.shows_text("page-count", "22", 60s)) << read_or_empty(w.err);
  auto place = [&]() -> std::optional<double> {
    auto now = w.dump();
    for (int i = 0; i < 9; ++i) {
      auto it = Window::item(now, "doc-tile-title-" + std::to_string(i));
      if (it && (*it)["text"] == title) return y_of(now, i);
    }
    return std::nullopt;
  };
  EXPECT_TRUE(wait_until(
      [&] {
        auto y = place();
        return y && std::abs(*y - was) < 1;
      },
      10s))
      << title << " moved from " << was << " to " << place().value_or(-1);
  picture(w, "materials-anchor");
}

}  // namespace
}  // namespace varo_desktop

// ---- formulas in the reader ----

namespace varo_desktop {
namespace {

// The preview shows a note's formulas as written (their underscores and
// stars are no emphasis), the display one as its own block; the source
// view shows the file.
TEST_F(ShellE2E, TheReaderShowsFormulasAsWritten) {
  auto note = t.env.write("公式笔记.md",
                          "# 公式笔记\n\n行内 $a_1 * b_2 * c_3$、$p*q*r$ 与 \\(x_i\\)。\n\n$$\n\\sum_{i=1}^n "
                          "x_i\n$$\n\n尾段。\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "公式笔记"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  json d;
  ASSERT_TRUE(wait_until([&] {
    d = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
    return !d.is_discarded() && d.value("plain", "").find("尾段") != std::string::npos;
  })) << d.dump();
  const std::string plain = d["plain"];
  EXPECT_NE(plain.find("$a_1 * b_2 * c_3$"), std::string::npos) << plain;
  EXPECT_NE(plain.find("$p*q*r$"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\\(x_i\\)"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\\sum_{i=1}^n x_i"), std::string::npos) << plain;
  EXPECT_EQ(d["headings"], 0) << "the title's heading is the page's head";
  picture(w, "document-formulas");
  // The source view shows the file's own text.
  w.click("doc-source");
  EXPECT_TRUE(wait_until([&] {
    auto s = json::parse(w.ask("textdoc doc-seg-0"), nullptr, false);
    return !s.is_discarded() && s.value("plain", "").find("# 公式笔记") != std::string::npos &&
           s.value("plain", "").find("`$a_1") == std::string::npos;
  }));
}

}  // namespace
}  // namespace varo_desktop

// ---- the Document page's job bar ----

namespace varo_desktop {
namespace {

// Cards being made from a note: the price asked in the dialog of the
// note's Document page, then the run at the page's foot to its outcome
// with 查看卡片; another note shows none.
TEST_F(ShellE2E, CardsMadeFromTheOpenNoteShowAtTheFootOfItsPage) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  auto tile_of = [&](const std::string& title) -> std::string {
    auto d = w.dump();
    for (int i = 0; i < 3; ++i) {
      auto* t = Window::item(d, "doc-tile-title-" + std::to_string(i));
      if (t && t->value("text", "") == title) return "doc-tile-" + std::to_string(i);
    }
    return "";
  };
  const std::string quantum = tile_of("量子"), other = tile_of("ml");
  ASSERT_FALSE(quantum.empty());
  ASSERT_FALSE(other.empty());
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("pick-ai"));
  w.click(quantum);
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1 份"));
  w.click("pick-ai");
  ASSERT_TRUE(w.shows_text("pick-make-0", "生成卡片")) << read_or_empty(w.err);
  w.click("pick-make-0");
  ASSERT_TRUE(w.shows("make-start", 60s)) << read_or_empty(w.err);
  w.click("pick-cancel");
  // The other note has no bar; the picked one has it, with 开始.
  w.click(other);
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "doc-job"));
  w.click("doc-back");
  ASSERT_TRUE(w.shows(quantum));
  w.click(quantum);
  // Before its run the make asks in the window's dialog: 生成卡片 with the
  // price and 开始; the bar then shows the run.
  ASSERT_TRUE(w.shows("make-cards-dialog")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "从这份素材里提取术语、人物等卡片，写进库里。"));
  EXPECT_FALSE(Window::item(w.dump(), "doc-job")) << "the dialog, not the bar, asks";
  ASSERT_TRUE(w.shows("make-start"));
  picture(w, "document-job-estimate");
  w.click("make-start");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "make-cards-dialog"); }))
      << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("make-view", "查看卡片", 120s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("doc-job-text", "已写进库里"));
  picture(w, "document-job-done");
  w.click("make-view");
  ASSERT_TRUE(wait_until([&] { return w.dump()["page"] == 5; }));
}

// A running Zotero migration is work in progress: the tray's 进行中 menu
// names it, its item opens the activity drawer at the migration's row,
// the row's title leads to the panel and its 停下 stops the run as the
// panel's own button does.
TEST_F(ShellE2E, AZoteroMigrationIsStoppedFromTheTrayAndTheActivityDrawer) {
  auto trayer = platform::find_program("trayer");
  if (!trayer) GTEST_SKIP() << "trayer is not installed (Debian trayer)";
  fs::path data = t.env.dir() / "zotero";
  auto made =
      varo::testing::run_process({platform::find_program("python3").value_or("python3"),
                                  (varo::testing::source_dir() / "testing/zotero/make_zotero_db.py").string(),
                                  data.string(), "--extra", "6000"},
                                 t.env.env);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  Tray tray(t, *display, *trayer);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows("migrate-open")) << read_or_empty(w.err);
  w.click("migrate-open");
  EXPECT_TRUE(w.shows_text("migrate-none", "这台电脑上没找到 Zotero 文献库", 60s)) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("pick " + data.string()), "ok");
  w.click("migrate-pick");
  ASSERT_TRUE(w.shows_text("migrate-counts", "条目 6005", 60s)) << read_or_empty(w.err);
  // The move is held while the tray and the drawer are looked at, and goes
  // on once its stop has been asked.
  HeldRun run = zotero_move_of(data);
  w.click("migrate-start");
  ASSERT_TRUE(run.catch_it()) << read_or_empty(w.err);
  ASSERT_TRUE(run.step_until([&] { return w.shows_text("migrate-stage", " / ", 300ms); }))
      << read_or_empty(w.err);

  // The tray lists the run under 进行中 by the drawer row's key.
  nlohmann::json menu;
  auto tray_lists_it = [&] {
    menu = nlohmann::json::parse(w.ask("tray"), nullptr, false);
    if (!menu.is_array() || menu.size() != 9) return false;
    for (const auto& c : menu[3].value("children", nlohmann::json::array()))
      if (c.value("id", "") == "activity:zotero-move" && c.value("text", "") == "从 Zotero 搬家") return true;
    return false;
  };
  ASSERT_TRUE(wait_until(tray_lists_it, 40s)) << menu.dump() << read_or_empty(w.err);
  EXPECT_EQ(menu[3]["text"], "进行中 1 项");

  // Its item opens the drawer at the row; the row's title leads back to the panel.
  EXPECT_EQ(w.ask("trayact activity:zotero-move"), "ok");
  ASSERT_TRUE(w.shows_text("activity-zotero-move-act", "停下")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("activity-zotero-move-title", "从 Zotero 搬家"));
  w.click("activity-zotero-move-title");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "activity-drawer"); }))
      << "the panel takes the drawer's place";
  EXPECT_TRUE(w.shows("migrate-stage"));

  EXPECT_EQ(w.ask("trayact activity:zotero-move"), "ok");
  ASSERT_TRUE(w.shows("activity-zotero-move-act")) << read_or_empty(w.err);
  picture(w, "migrate-drawer-stop");
  w.click("activity-zotero-move-act");
  run.let_go();
  // Stopped, not finished: the panel offers to go on, and the tray has no work left.
  ASSERT_TRUE(wait_until(
      [&] {
        auto d = w.dump();
        return Window::item(d, "migrate-resume") != nullptr;
      },
      120s))
      << read_or_empty(w.err);
  auto shown = w.dump();
  auto title = Window::item(shown, "migrate-title");
  auto message = Window::item(shown, "migrate-message");
  ASSERT_TRUE(title || message);
  EXPECT_EQ((title ? *title : *message).value("text", ""), "停下了");
  EXPECT_FALSE(Window::item(shown, "migrate-stage"));
  EXPECT_TRUE(wait_until(
      [&] {
        menu = nlohmann::json::parse(w.ask("tray"), nullptr, false);
        return menu.is_array() && menu.size() == 9 && menu[3]["text"] == "进行中";
      },
      40s))
      << menu.dump();
}

// ---- the plain keys of the window ----

// Without the mouse: arrows mark a tile of the Materials grid, Enter opens
// it, Alt+arrows step to the neighbouring material, the reading keys scroll
// the text, and Escape goes back to the list.
TEST_F(ShellE2E, PlainKeysMarkOpenStepScrollAndGoBack) {
  // Short sections first and long ones after: the reader's guess of the
  // whole height from what it has laid out falls short of the real end.
  std::string text = "# 长篇\n\n";
  for (int i = 0; i < 40; ++i) {
    text += "## 第 " + std::to_string(i) + " 节\n\n";
    for (int k = 0; k < (i < 20 ? 2 : 90); ++k) text += "这一节的正文写得长一些，让每一节都占好几行。";
    text += "\n\n";
  }
  for (const auto& [name, body] : {std::pair<std::string, std::string>{"长篇.md", text},
                                   {"甲篇.md", "# 甲篇\n\n短。\n"},
                                   {"乙篇.md", "# 乙篇\n\n短。\n"}}) {
    auto note = t.env.write(name, body);
    ASSERT_EQ(t.env.run({"library", "add", t.lib.string(), note.string(), "--json"}).exit_code, 0);
  }
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  auto title_of = [&](const std::string& name) {
    auto d = w.dump();
    auto* i = Window::item(d, name);
    return i ? i->value("text", "") : std::string();
  };

  // Ctrl+A while picking ticks every tile of the page; again unticks them.
  w.click("pick-toggle");
  ASSERT_TRUE(w.shows("pick-bar"));
  EXPECT_EQ(w.ask("key Ctrl+A"), "ok");
  EXPECT_TRUE(w.shows_text("pick-count", "6")) << title_of("pick-count");
  EXPECT_EQ(w.ask("key Ctrl+A"), "ok");
  EXPECT_TRUE(wait_until([&] { return title_of("pick-count").find('6') == std::string::npos; }))
      << title_of("pick-count");
  w.click("pick-toggle");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "pick-bar"); }));

  // No mark yet: Down marks the first tile, Right the second; Enter opens it.
  EXPECT_EQ(w.ask("key Down"), "ok");
  EXPECT_EQ(w.ask("key Right"), "ok");
  ASSERT_TRUE(w.shows("materials-page")) << read_or_empty(w.err);
  picture(w, "materials-keys-mark");
  EXPECT_EQ(w.ask("key Return"), "ok");
  ASSERT_TRUE(w.shows("document-page"));
  ASSERT_TRUE(wait_until([&] { return !title_of("doc-title").empty(); }));
  const std::string second = title_of("doc-title");

  // Alt+Up opens the one before it; at the first one it stays.
  EXPECT_EQ(w.ask("key Alt+Up"), "ok");
  ASSERT_TRUE(wait_until([&] { return !title_of("doc-title").empty() && title_of("doc-title") != second; }))
      << second;
  const std::string first = title_of("doc-title");
  EXPECT_EQ(w.ask("key Alt+Up"), "ok");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(title_of("doc-title"), first);

  // Step to the long one and read it with the keys.
  while (title_of("doc-title").find("长篇") == std::string::npos) {
    std::string before = title_of("doc-title");
    ASSERT_EQ(w.ask("key Alt+Down"), "ok");
    ASSERT_TRUE(wait_until([&] { return title_of("doc-title") != before; }, 10s))
        << "no material after " << before;
  }
  ASSERT_TRUE(w.shows("doc-seg-0"));
  auto seg_y = [&] {
    auto d = w.dump();
    auto* i = Window::item(d, "doc-seg-0");
    return i ? std::optional<double>((*i)["y"].get<double>()) : std::nullopt;
  };
  const auto shown = w.dump();
  auto bar = Window::item(shown, "doc-body-scroll");
  ASSERT_TRUE(bar);
  const double view = (*bar)["h"].get<double>();
  auto top = seg_y();
  ASSERT_TRUE(top);
  EXPECT_EQ(w.ask("key PgDown"), "ok");
  ASSERT_TRUE(wait_until([&] { return seg_y() != top; }, 5s));
  auto paged = seg_y();
  ASSERT_TRUE(paged);
  EXPECT_NEAR(*top - *paged, std::max(view - 48, view / 2), 2.0);
  EXPECT_EQ(w.ask("key Down"), "ok");
  ASSERT_TRUE(wait_until([&] { return seg_y() && std::abs(*paged - *seg_y() - 40) < 1; }, 5s));
  EXPECT_EQ(w.ask("key Home"), "ok");
  ASSERT_TRUE(wait_until([&] { return seg_y() && std::abs(*seg_y() - *top) < 1; }, 5s));
  EXPECT_EQ(w.ask("key End"), "ok");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-seg-0"); }, 5s));
  // The end of the text stands at the bottom of the reader once the texts
  // on the way there are laid out.
  const double reader_bottom = (*bar)["y"].get<double>() + view;
  EXPECT_TRUE(wait_until(
      [&] {
        auto d = w.dump();
        int last = -1;
        double bottom = 0;
        for (const auto& i : d.value("items", json::array())) {
          std::string n = i.value("name", "");
          if (n.rfind("doc-seg-", 0) != 0) continue;
          int k = std::atoi(n.c_str() + 8);
          if (k > last) last = k, bottom = i["y"].get<double>() + i["h"].get<double>();
        }
        return last > 0 && std::abs(bottom - reader_bottom) < 20;
      },
      5s))
      << "the reader did not keep to the end";

  // Escape: back to the list it was opened from.
  EXPECT_EQ(w.ask("key Esc"), "ok");
  EXPECT_TRUE(w.shows("materials-page"));

  // In the list view the rows take the mark one under the other; F2 asks
  // for the marked material's new name, and Escape closes that question.
  w.click("lib-view-list");
  ASSERT_TRUE(w.shows("lib-row-1"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w.ask("key Up"), "ok");  // up to the first row; it stays there
  EXPECT_EQ(w.ask("key Down"), "ok");
  EXPECT_EQ(w.ask("key Right"), "ok");  // rows have no sideways step
  const std::string row_title = title_of("lib-row-title-1");
  EXPECT_EQ(w.ask("key F2"), "ok");
  ASSERT_TRUE(w.shows("ops-name")) << read_or_empty(w.err);
  EXPECT_EQ(title_of("ops-name"), row_title);
  EXPECT_EQ(w.ask("key Esc"), "ok");  // the name box's own Escape
  EXPECT_EQ(w.ask("key Esc"), "ok");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "ops-name"); }));
  // Delete asks whether to convert the marked material again.
  EXPECT_EQ(w.ask("key Del"), "ok");
  ASSERT_TRUE(w.shows("reconvert-title")) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("key Esc"), "ok");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "reconvert-title"); }));
  w.click("lib-view-card");

  // The shortcut view of the Settings page closes with Escape; the Search
  // page goes back to the page it was entered from.
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("keys-all"));
  w.click("keys-all");
  ASSERT_TRUE(w.shows("keys-view"));
  EXPECT_EQ(w.ask("key Esc"), "ok");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "keys-view"); }));
  EXPECT_TRUE(w.shows("settings-page"));
  w.click("nav-search");
  ASSERT_TRUE(w.shows("search-page"));
  // The first Escape is the query box's own; the second leaves the page.
  EXPECT_EQ(w.ask("key Esc"), "ok");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Window::item(w.dump(), "search-page"));
  EXPECT_EQ(w.ask("key Esc"), "ok");
  EXPECT_TRUE(w.shows("settings-page"));
}

// A library moved away outside the program: the Settings page switches to
// it where it now is, through the same question, without moving a file.
TEST_F(ShellE2E, ALibraryMovedAwayIsSwitchedToFromTheSettingsPage) {
  const fs::path now = t.env.dir() / "挪走的库";
  fs::rename(t.lib, now);
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-settings")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("lib-place-gear")) << read_or_empty(w.err);
  w.click("lib-place-gear");
  ASSERT_TRUE(w.shows("move-dest"));
  ASSERT_TRUE(type_in_box(w, "", "move-dest", now.string()));
  w.click("move-start");
  ASSERT_TRUE(w.shows("move-confirm-dialog")) << read_or_empty(w.err) << w.dump().dump();
  auto d = w.dump();
  auto ok = Window::item(d, "move-ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value("text", ""), "改用") << d.dump();
  picture(w, "repoint-confirm");
  w.click("move-ok");
  EXPECT_TRUE(w.shows_text("place-notice", "已改用 " + now.string() + " 的库。", 60s))
      << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("lib-place-path", now.string()));
  EXPECT_TRUE(fs::exists(now / "docs")) << "nothing moved";
  w.click("nav-library");
  EXPECT_TRUE(w.shows("doc-tile-2")) << "the pages read the library where it now is";
}

// The synthesis dialog waits for a topic: 下一步 takes no click while the
// box is blank, Enter starts the estimate once a topic is typed, and
// Escape (the box's own first, then the dialog's) ends the synthesis.
TEST_F(ShellE2E, TheSynthesisDialogWaitsForATopicAndFollowsTheKeys) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  fs::path source = library_doc(t.lib, "量子.md");
  ASSERT_FALSE(source.empty());
  auto made = t.env.run({"kb", "make-cards", source.string(), "--yes", "--json"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-cards")) << read_or_empty(w.err);
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("card-1")) << read_or_empty(w.err);
  w.click("pick-toggle");
  w.click("card-0");
  w.click("card-1");
  ASSERT_TRUE(w.shows_text("pick-count", "已选 2 张")) << read_or_empty(w.err);
  w.click("pick-synth");
  ASSERT_TRUE(w.shows("synth-dialog")) << read_or_empty(w.err);
  auto d = w.dump();
  ASSERT_TRUE(Window::item(d, "synth-next"));
  EXPECT_EQ(Window::item(d, "synth-next")->value("text", ""), "下一步");
  EXPECT_FALSE(Window::item(d, "synth-next")->value("enabled", true)) << "no topic, no estimate";
  EXPECT_TRUE(w.shows_text("dialog-body", "把勾选的卡片按一个主题整理成一张综述卡"));
  ASSERT_TRUE(type_in_box(w, "", "synth-theme", "量子"));
  ASSERT_TRUE(wait_until([&] {
    auto now = w.dump();
    auto* next = Window::item(now, "synth-next");
    return next && next->value("enabled", true);
  })) << "a typed topic lets the estimate start";
  EXPECT_EQ(w.ask("key Return"), "ok");
  ASSERT_TRUE(w.shows_text("dialog-body", "把勾选的 2 张卡片按「量子」", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("synth-start", "开始"));
  picture(w, "cards-synthesis-estimate");
  // With the focus still in the box its Escape comes first.
  auto gone = [&] { return Window::item(w.dump(), "synth-dialog") == nullptr; };
  EXPECT_EQ(w.ask("key Esc"), "ok");
  if (!wait_until(gone, 2s)) {
    EXPECT_EQ(w.ask("key Esc"), "ok");
    EXPECT_TRUE(wait_until(gone)) << "Escape ends the synthesis";
  }
  EXPECT_TRUE(w.shows("card-1")) << "the Cards page stays";
}

// Unsaved edits of the record hold both roads away from them: opening the
// next material (Alt+Down) and leaving the page ask first; 继续编辑 keeps
// the typing, 放弃 drops it and goes where the user was going.
TEST_F(ShellE2E, UnsavedRecordEditsAskBeforeAnotherMaterialOpens) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-1")) << read_or_empty(w.err);
  w.click("doc-tile-0");
  ASSERT_TRUE(w.shows("document-page"));
  auto title_of = [&](const std::string& name) {
    auto d = w.dump();
    auto i = Window::item(d, name);
    return i ? i->value("text", std::string()) : std::string();
  };
  ASSERT_TRUE(wait_until([&] { return !title_of("doc-title").empty(); }));
  const std::string first = title_of("doc-title");
  ASSERT_TRUE(w.shows("biblio-edit")) << read_or_empty(w.err);
  w.click("biblio-edit");
  ASSERT_TRUE(w.shows("biblio-input-year")) << read_or_empty(w.err);
  w.click("biblio-input-year");
  w.ask("type 1999");
  ASSERT_TRUE(w.shows_text("biblio-dirty", "未保存的改动"));
  // The box keeps its first Escape; then the keys are the page's.
  EXPECT_EQ(w.ask("key Esc"), "ok");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(w.ask("key Alt+Down"), "ok");
  ASSERT_TRUE(w.shows("discard-dialog")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "」改过还没存。"));
  picture(w, "document-record-unsaved");
  w.click("discard-keep");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "discard-dialog"); }));
  EXPECT_EQ(title_of("doc-title"), first) << "kept: the same material, the typing with it";
  EXPECT_EQ(title_of("biblio-input-year"), "1999");
  // Leaving by the rail asks the same; dropping goes on and keeps nothing.
  w.click("nav-library");
  ASSERT_TRUE(w.shows("discard-drop")) << read_or_empty(w.err);
  w.click("discard-drop");
  ASSERT_TRUE(w.shows("materials-page")) << read_or_empty(w.err);
  w.click("doc-tile-0");
  ASSERT_TRUE(w.shows("biblio-edit")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "biblio-input-year")) << "the dropped form does not come back";
  EXPECT_EQ(title_of("biblio-row-年份").find("1999"), std::string::npos);
  // With nothing unsaved the next material opens at once.
  w.click("doc-title");
  EXPECT_EQ(w.ask("key Alt+Down"), "ok");
  EXPECT_TRUE(wait_until([&] { return !title_of("doc-title").empty() && title_of("doc-title") != first; }))
      << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "discard-dialog"));
}

// The find key follows the page: on the Materials page it goes to the
// filter box; in a document a newly opened bar starts with the Search
// page's one-word query and finds it at once.
TEST_F(ShellE2E, TheFindKeyTakesTheFilterBoxOrTheSearchWord) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-search")) << read_or_empty(w.err);
  w.click("nav-search");
  ASSERT_TRUE(w.shows("search-box"));
  ASSERT_TRUE(type_in_box(w, "nav-search", "search-box", "梯度"));
  ASSERT_TRUE(w.shows_text("search-box", "梯度"));
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-1")) << read_or_empty(w.err);
  w.click("page-count");  // the keys are the page's again
  EXPECT_EQ(w.ask("key Ctrl+F"), "ok");
  w.ask("type 机器");
  EXPECT_TRUE(w.shows_text("materials-filter", "机器")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "find-bar")) << "no find bar over the list";
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    return Window::item(d, "doc-tile-0") && !Window::item(d, "doc-tile-1");
  })) << read_or_empty(w.err);
  w.click("doc-tile-0");
  ASSERT_TRUE(w.shows_text("doc-title", "机器学习笔记")) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("key Ctrl+F"), "ok");
  ASSERT_TRUE(w.shows_text("find-field", "梯度")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("find-count", "第 1 / 1")) << read_or_empty(w.err);
  picture(w, "document-find-prefilled");
}

}  // namespace
}  // namespace varo_desktop

// ---- the Import page's rows ----

namespace varo_desktop {
namespace {

// A queue row: its kind tile, its name, and a failure as the row's state
// text, told apart from other rows by the entry's path.
TEST_F(ShellE2E, AFailedImportShowsItsProblemAsTheRowsState) {
  auto bad = t.env.write("坏.pdf", "这不是 PDF");
  auto good = t.env.write("好.md", "# 好\n\n正文。\n");
  Window w(t, *display, {bad.string(), good.string()});
  ASSERT_TRUE(w.shows("import-row-1")) << read_or_empty(w.err);
  const std::string alert = "alert-" + fs::canonical(bad).string();
  ASSERT_TRUE(w.shows(alert, 60s)) << read_or_empty(w.err);
  auto d = w.dump();
  ASSERT_TRUE(Window::item(d, alert));
  EXPECT_FALSE((*Window::item(d, alert))["text"].get<std::string>().empty());
  const json* row = Window::item(d, "import-row-0");
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ((*row)["h"].get<double>(), 64.0);
  const json* name = Window::item(d, "import-name-0");
  ASSERT_TRUE(name);
  EXPECT_EQ((*name)["text"], "坏.pdf");
  const json* tile = Window::item(d, "import-kind-0");
  ASSERT_TRUE(tile);
  EXPECT_DOUBLE_EQ((*tile)["w"].get<double>(), 32.0);
  EXPECT_DOUBLE_EQ((*tile)["h"].get<double>(), 42.0);
  EXPECT_FALSE(Window::item(d, "alert-" + fs::canonical(good).string()))
      << "a row without a problem shows no state";
  picture(w, "import-row-problem");
}

}  // namespace
}  // namespace varo_desktop

// ---- the list view keeps its place across a reload ----

namespace varo_desktop {
namespace {

// In the list view too, a reload of the same list keeps the row at the
// top of the view where it was when a row above it leaves.
TEST_F(ShellE2E, AReloadedMaterialsListKeepsTheRowInViewInPlace) {
  varo_desktop::testing::write_materials(t.lib, 40);
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  std::ofstream(t.env.root() / "desktop.toml", std::ios::app) << "window = [960, 600]\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-0")) << read_or_empty(w.err);
  w.tap("lib-view-list");
  // Only the rows in view exist: the list is scrolled down a few at a time.
  for (int i : {5, 8, 11, 14}) {
    ASSERT_TRUE(w.shows("lib-row-" + std::to_string(i))) << i << read_or_empty(w.err);
    ASSERT_EQ(w.ask("reveal lib-row-" + std::to_string(i)), "ok");
  }
  // The first row reaching into the view, and the row above it.
  auto d = w.dump();
  const json* list = Window::item(d, "materials-rows");
  ASSERT_TRUE(list);
  const double top = (*list)["y"].get<double>();
  auto row_y = [](const json& dump, int i) -> std::optional<double> {
    auto it = Window::item(dump, "lib-row-" + std::to_string(i));
    if (!it) return std::nullopt;
    return (*it)["y"].get<double>();
  };
  int first = -1;
  for (int i = 0; i < 40 && first < 0; ++i)
    if (auto y = row_y(d, i); y && *y + 52 > top) first = i;
  ASSERT_GE(first, 2) << "scrolled past the first rows" << (picture(w, "materials-list-anchor-before"), "");
  auto title_of = [](const json& dump, int i) {
    auto it = Window::item(dump, "lib-row-title-" + std::to_string(i));
    return it ? (*it)["text"].get<std::string>() : std::string();
  };
  const std::string title = title_of(d, first), gone = title_of(d, first - 1);
  ASSERT_FALSE(title.empty());
  ASSERT_FALSE(gone.empty()) << "the row above is laid out";
  const double was = *row_y(d, first);
  for (const auto& e : fs::recursive_directory_iterator(t.lib / "docs"))
    if (e.path().filename() == "item.json" &&
        read_or_empty(e.path()).find("\"" + gone + "\"") != std::string::npos) {
      fs::remove_all(e.path().parent_path());
      break;
    }
  // Where the anchor's title stands once the row above has left.
  auto place = [&]() -> std::optional<double> {
    auto now = w.dump();
    bool left = true;
    std::optional<double> y;
    for (int i = 0; i < 40; ++i) {
      auto t = title_of(now, i);
      if (t == gone) left = false;
      if (t == title) y = row_y(now, i);
    }
    return left ? y : std::nullopt;
  };
  EXPECT_TRUE(wait_until(
      [&] {
        auto y = place();
        return y && std::abs(*y - was) < 1;
      },
      30s))
      << title << " moved from " << was << " to " << place().value_or(-1);
  picture(w, "materials-list-anchor");
}
// An import entry whose cloud task may still run is removed only after the
// question: keeping it (or Escape) leaves it in the queue; removing it asks
// the cloud to stop the task first, and a stop that fails keeps the entry.
TEST_F(ShellE2E, RemovingAnEntryStillInTheCloudIsAskedFirst) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  fs::path wav = t.env.dir() / "访谈.wav";
  std::ofstream(wav) << "RIFF";
  records::SavedEntry s;
  s.path = wav;
  s.kind = records::FeederEntryKind::Audio;
  s.state.tag = records::SavedState::Tag::InFlight;
  s.paid = records::PaidWork::Transcribe;
  s.task_id = "task-gone-999";
  feeder::list_write(feeder::list_path(t.env.root(), t.lib), t.lib, {s});

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-import", 60s)) << read_or_empty(w.err);
  w.click("nav-import");
  ASSERT_TRUE(w.shows("import-remove-0")) << read_or_empty(w.err) << w.dump().dump();
  // The restore asks the cloud about the task first; the row settles when it answered.
  ASSERT_TRUE(wait_until([&] {
    return read_or_empty(w.err).find("问不到云端那份转录") != std::string::npos;
  })) << read_or_empty(w.err);
  w.click("import-remove-0");
  ASSERT_TRUE(w.shows_text("removing-title", "移除「访谈.wav」？")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("removing-body", "云端还在转这一份。移除会同时停掉它，这一份不扣点数。"));
  EXPECT_TRUE(w.shows_text("removing-keep", "留着"));
  EXPECT_TRUE(w.shows_text("removing-ok", "移除"));
  picture(w, "import-removing-question");
  w.click("removing-keep");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "removing-title"); }));
  EXPECT_TRUE(Window::item(w.dump(), "import-remove-0")) << "kept";
  // Escape answers the question as keeping.
  w.click("import-remove-0");
  ASSERT_TRUE(w.shows("removing-title"));
  EXPECT_EQ(w.ask("key Esc"), "ok");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "removing-title"); }));
  EXPECT_TRUE(Window::item(w.dump(), "import-remove-0"));
  // Removed: the cloud cannot be reached about the task, so the entry stays, marked.
  w.click("import-remove-0");
  ASSERT_TRUE(w.shows("removing-ok"));
  w.click("removing-ok");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "removing-title"); }));
  EXPECT_TRUE(wait_until([&] {
    return read_or_empty(w.err).find("停不了云端那份转录") != std::string::npos;
  })) << read_or_empty(w.err);
  EXPECT_TRUE(Window::item(w.dump(), "import-remove-0"))
      << "nothing the cloud may still charge is dropped unseen";
}
// A make job left in the cloud by an earlier session is fetched as soon as
// the Cards page is shown, without a click.
TEST_F(ShellE2E, TheCardsPageFetchesAMakeJobLeftInTheCloud) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  std::vector<fs::path> cards;
  ASSERT_TRUE(make_job_left_in_cloud(t, standin.url, "desk-e2e-cards", cards));
  fs::path tickets = pending::ticket_file(t.env.root(), t.lib, "pending");

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("make-fetch", 30s)) << read_or_empty(w.err);
  for (const auto& c : cards) EXPECT_FALSE(fs::exists(c)) << "nothing is fetched before the Cards page";
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("cards-page")) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until(
      [&] {
        return std::all_of(cards.begin(), cards.end(), [](const fs::path& c) { return fs::exists(c); });
      },
      60s))
      << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return read_or_empty(tickets).find("desk-e2e-cards") == std::string::npos; }))
      << read_or_empty(tickets);
  picture(w, "cards-make-fetched");
}
// The System card reads its two facts on every visit: an autostart entry
// left by another copy counts as off (so 开 writes this copy's), an entry
// removed outside the program is seen on the next visit, and the command-
// line row says what a terminal finds for this build.
TEST_F(ShellE2E, TheSystemCardReadsStartAtSignInAndTheTerminalOnEveryVisit) {
  const fs::path entry = t.env.dir() / "xdg/config/autostart/varo.desktop";
  fs::create_directories(entry.parent_path());
  platform::write_replace(entry, "[Desktop Entry]\nType=Application\nExec=\"/opt/旧的一份/varo_desktop\"\n");
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("login-row")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("cli-state", "开发版不可用")) << "the build tree is no installed copy";
  picture(w, "settings-system-cli");
  w.click("login-on");
  ASSERT_TRUE(wait_until([&] {
    return read_or_empty(entry).find("varo_desktop\"\n") != std::string::npos &&
           read_or_empty(entry).find("旧的一份") == std::string::npos;
  })) << read_or_empty(entry)
      << read_or_empty(w.err);
  // Removed outside the program: the next visit reads it as off again.
  w.click("nav-home");
  ASSERT_TRUE(w.shows("home-page"));
  fs::remove(entry);
  w.click("nav-settings");
  ASSERT_TRUE(wait_until([&] {
    w.click("login-on");
    return wait_until([&] { return fs::exists(entry); }, 2s);
  })) << read_or_empty(w.err);
}
// 复制引文: the language and the HTML switch are saved through varo; the
// HTML switch leaves the example as it is.
TEST_F(ShellE2E, TheCopiedCitationsLanguageAndHtmlAreSaved) {
  auto cite = [&] {
    auto j = nlohmann::json::parse(t.env.run({"config", "cite", "--json"}).out, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
  };
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-引用"));
  w.click("settings-引用");
  ASSERT_TRUE(w.shows_text("cite-locale", "跟随素材语言", 30s)) << read_or_empty(w.err);
  auto preview = [&] {
    for (const auto& i : w.dump().value("items", json::array()))
      if (i.value("name", "") == "cite-preview") return i.value("text", std::string());
    return std::string();
  };
  std::string example;
  ASSERT_TRUE(wait_until([&] {
    example = preview();
    return !example.empty() && example != "正在排…";
  })) << "the example is made"
      << read_or_empty(w.err);
  w.click("cite-html-on");
  ASSERT_TRUE(wait_until([&] { return cite().value("copy_html", false); })) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("cite-preview", example)) << "copying as HTML does not change the example";
  ASSERT_EQ(w.ask("reveal cite-locale"), "ok");
  // The button waits while the change before is saved and read back.
  ASSERT_TRUE(wait_until([&] {
    w.click("cite-locale");
    return w.shows("cite-locale-2", 2s);
  })) << w.dump().dump();
  w.click("cite-locale-2");
  ASSERT_TRUE(wait_until([&] { return cite().value("locale", json()) == "en-US"; })) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("cite-locale", "English (US)"));
  picture(w, "settings-cite-copy");
  ASSERT_TRUE(wait_until([&] {
    w.click("cite-locale");
    return w.shows("cite-locale-0", 2s);
  }));
  w.click("cite-locale-0");
  ASSERT_TRUE(wait_until([&] { return cite()["locale"].is_null(); })) << "back to following each material";
}
// A tidy from the window keeps the window: the document open in an old day
// folder is shown from its new folder afterwards, and the AI result left in
// the cloud for it is still offered there, its ticket naming the new path.
TEST_F(ShellE2E, ATidyFromTheWindowTakesTheOpenDocumentAndItsTicketAlong) {
  const fs::path old_doc = t.lib / "docs/2025-03-04/old/old.md";
  const fs::path new_doc = t.lib / "docs/2025/2025-03/2025-03-04/old/old.md";
  fs::create_directories(old_doc.parent_path());
  std::ofstream(old_doc) << "# 旧笔记\n\n旧的一篇笔记。\n";
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  pending::AiSave save;
  save.root = t.env.root();
  save.library = t.lib;
  save.p.task = "t-old-1";
  save.p.charged = true;
  save.p.body = old_doc.string();
  save.p.kind = "summarize";
  save.p.at = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_FALSE(std::get<pending::Done>(pending::ticket_op_run(save)).error);
  const fs::path tickets = pending::ticket_file(t.env.root(), t.lib, "ai-pending");

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "旧笔记"));
  ASSERT_TRUE(w.shows_text("doc-path-text", "2025-03-04")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows_text("doc-ai-fetch", "取回 AI 结果", 60s)) << read_or_empty(w.err);

  w.click("nav-settings");
  ASSERT_TRUE(w.shows("tidy-go")) << read_or_empty(w.err);
  w.click("tidy-go");
  ASSERT_TRUE(w.shows("tidy-confirm-dialog")) << read_or_empty(w.err);
  w.click("tidy-ok");
  EXPECT_TRUE(w.shows_text("place-notice", "整理好了。", 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(fs::exists(new_doc));
  EXPECT_TRUE(wait_until([&] {
    auto text = read_or_empty(tickets);
    return text.find(new_doc.string()) != std::string::npos &&
           text.find(old_doc.string()) == std::string::npos;
  })) << read_or_empty(tickets);

  w.ask("key Alt+Left");
  ASSERT_TRUE(w.shows("doc-path-text")) << read_or_empty(w.err);
  // The path is shown in the platform's own form.
  EXPECT_TRUE(w.shows_text("doc-path-text", "2025/2025-03/2025-03-04/old")) << w.dump().dump();
  EXPECT_TRUE(w.shows_text("doc-ai-fetch", "取回 AI 结果", 30s)) << read_or_empty(w.err);
  picture(w, "tidy-followed");
}
// A chapter found by search opens its topic on the Topic page with that
// chapter in the reader, not the chapter's file on the Document page.
TEST_F(ShellE2E, AChapterHitOpensItsTopicAtThatChapter) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-search")) << read_or_empty(w.err);
  w.click("nav-search");
  ASSERT_TRUE(w.shows("search-box"));
  w.click("search-scope-2");
  ASSERT_TRUE(type_in_box(w, "nav-search", "search-box", "量子比特"));
  ASSERT_TRUE(w.shows("found-chapter-0")) << read_or_empty(w.err);
  w.click("found-chapter-0");
  ASSERT_TRUE(wait_until([&] { return w.dump()["page"] == 7; })) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("topic-chapter-title", "第一章 量子比特")) << w.dump().dump();
  EXPECT_TRUE(w.shows_text("chapter-position", "第 1 / ")) << w.dump().dump();
  EXPECT_TRUE(w.shows_text("doc-seg-0", "正文。")) << read_or_empty(w.err);
  picture(w, "chapter-hit-topic");
}
// A library moved away, switched to the default place that holds no
// library yet: the question says an empty library opens there.
TEST_F(ShellE2E, ASwitchToAnEmptyDefaultPlaceSaysSo) {
  fs::rename(t.lib, t.env.dir() / "别处");
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-settings")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("lib-place-gear")) << read_or_empty(w.err);
  w.click("lib-place-gear");
  ASSERT_TRUE(w.shows("lib-place-home")) << w.dump().dump();
  w.click("lib-place-home");
  ASSERT_TRUE(w.shows("move-confirm-dialog")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text(
      "dialog-body", "默认位置还没有库，改过去以后是一个空库。原来的文件不会动，找到以后可以再指回去。"))
      << w.dump().dump();
  auto d = w.dump();
  auto ok = Window::item(d, "move-ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value("text", ""), "改用");
  picture(w, "repoint-empty-default");
  w.click("move-cancel");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "move-confirm-dialog"); }));
}
// A list being picked when the library is switched to where it now is: the
// Import page lists it afresh against the library now in use, which holds
// one of its books.
TEST_F(ShellE2E, AListBeingPickedIsListedAgainAfterASwitch) {
  varo::testing::HttpStub site([&](const varo::testing::StubRequest& q) {
    if (q.target == "/doulist/7/")
      return html(
          "<html><body><h1>秋天读的书</h1>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/101/\">河流 笔记</a></div></div></div>"
          "<div class=\"doulist-item\"><div class=\"doulist-subject\"><div class=\"title\">"
          "<a href=\"/subject/102/\">山林 笔记</a></div></div></div>"
          "</body></html>");
    if (q.target == "/subject/102/")
      return html(
          "<html><head><title>Forest Notes</title></head><body><article><h1>Forest Notes</h1>"
          "<p>一本书的介绍，写得够长，能当正文。</p><p>第二段介绍。</p></article></body></html>");
    return varo::testing::StubResponse::text("no", 404);
  });
  t.env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  t.env.env["VARO_LIST_SITE_BASE_URL"] = site.base_url();
  varo::testing::url_notice_accept(t.env);
  const std::string list = site.base_url() + "/doulist/7/";
  auto held = t.env.run({list, "--select", "2"});
  ASSERT_EQ(held.exit_code, 0) << held.err;
  const fs::path now = t.env.dir() / "挪走的库";
  fs::rename(t.lib, now);

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-settings")) << read_or_empty(w.err);
  EXPECT_EQ(w.ask("act list-pick-link " + list), "ok");
  ASSERT_TRUE(w.shows("list-card", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("list-summary", "读出 2 条")) << w.dump().dump();
  const bool held_seen_before = w.shows_text("list-summary", "其中 1 条已在库里", 1s);

  w.click("nav-settings");
  ASSERT_TRUE(w.shows("lib-place-gear")) << read_or_empty(w.err);
  w.click("lib-place-gear");
  ASSERT_TRUE(w.shows("move-dest"));
  ASSERT_TRUE(type_in_box(w, "", "move-dest", now.string()));
  w.click("move-start");
  ASSERT_TRUE(w.shows("move-confirm-dialog")) << read_or_empty(w.err);
  w.click("move-ok");
  ASSERT_TRUE(wait_until([&] { return w.dump()["page"] == 2; }, 60s)) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("list-card", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("list-summary", "其中 1 条已在库里", 60s)) << w.dump().dump();
  EXPECT_FALSE(held_seen_before) << "the library was missing when it was first listed";
  picture(w, "list-pick-after-switch");
  // The switch's outcome waits on the Settings page.
  w.click("nav-settings");
  EXPECT_TRUE(w.shows_text("place-notice", "已改用 " + now.string() + " 的库。")) << read_or_empty(w.err);
}
// A tidy made from the command line while the window was closed: at the
// next start the AI result left in the cloud for a moved document is
// offered on the document in its new folder.
TEST_F(ShellE2E, APendingResultFollowsATidyMadeWhileTheWindowWasClosed) {
  const fs::path old_doc = t.lib / "docs/2025-03-04/old/old.md";
  const fs::path new_doc = t.lib / "docs/2025/2025-03/2025-03-04/old/old.md";
  fs::create_directories(old_doc.parent_path());
  std::ofstream(old_doc) << "# 旧笔记\n\n旧的一篇笔记。\n";
  pending::AiSave save;
  save.root = t.env.root();
  save.library = t.lib;
  save.p.task = "t-old-2";
  save.p.charged = true;
  save.p.body = old_doc.string();
  save.p.kind = "summarize";
  save.p.at = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_FALSE(std::get<pending::Done>(pending::ticket_op_run(save)).error);
  auto tidy = t.env.run({"library", "tidy", t.lib.string(), "--json"});
  ASSERT_EQ(tidy.exit_code, 0) << tidy.err;
  ASSERT_TRUE(fs::exists(new_doc));
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  const fs::path tickets = pending::ticket_file(t.env.root(), t.lib, "ai-pending");

  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library", 60s)) << read_or_empty(w.err);
  EXPECT_TRUE(wait_until([&] { return read_or_empty(tickets).find(new_doc.string()) != std::string::npos; }))
      << read_or_empty(tickets) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(open_the_one_match(w, "旧笔记"));
  ASSERT_TRUE(w.shows_text("doc-path-text", "2025-03/2025-03-04")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("doc-ai-fetch", "取回 AI 结果", 30s)) << read_or_empty(w.err);
}

}  // namespace
}  // namespace varo_desktop

// ---- leaving a writing preference with unsaved edits ----

namespace varo_desktop {
namespace {

// ‹ 全部偏好 and another kind's card over an entry with unsaved text ask
// first: keeping stays in the editor with the text, dropping leaves.
TEST_F(ShellE2E, LeavingAPreferenceWithUnsavedEditsAsksFirst) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-偏好"));
  w.click("settings-偏好");
  ASSERT_TRUE(w.shows("pref-card-improve")) << read_or_empty(w.err);
  w.click("pref-card-improve");
  ASSERT_TRUE(w.shows("pref-new"));
  w.tap("pref-new");
  ASSERT_TRUE(w.shows("pref-name"));
  w.click("pref-name");
  EXPECT_EQ(w.ask("type 还没存的"), "ok");
  ASSERT_TRUE(w.shows("pref-unsaved"));
  w.tap("pref-back");
  ASSERT_TRUE(w.shows("discard-keep")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "还没存的"));
  picture(w, "settings-prefs-leave-ask");
  w.click("discard-keep");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "discard-keep"); }));
  EXPECT_TRUE(w.shows("pref-unsaved")) << "the edits are still there";
  EXPECT_FALSE(Window::item(w.dump(), "pref-card-improve"));
  w.tap("pref-back");
  ASSERT_TRUE(w.shows("discard-drop")) << read_or_empty(w.err);
  w.click("discard-drop");
  EXPECT_TRUE(w.shows("pref-card-improve")) << read_or_empty(w.err);
}

// A material renamed from its own page: the page and the Materials list
// show the new name at once, though the body's heading keeps the old one.
TEST_F(ShellE2E, ARenamedMaterialShowsItsNewNameOnItsPageAndInTheList) {
  auto note = t.env.write("旧题.md", "# 旧题\n\n正文一段。\n");
  auto added = t.env.run({"library", "add", t.lib.string(), note.string(), "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "旧题"));
  ASSERT_TRUE(w.shows_text("doc-title", "旧题")) << read_or_empty(w.err);
  bool opened = false;
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    if (w.ask("click doc-more") != "ok") continue;
    if (!w.shows("doc-more-rename", 5s)) continue;
    if (w.ask("click doc-more-rename") != "ok") continue;
    opened = wait_until(
        [&] {
          auto d = w.dump();
          auto* box = Window::item(d, "ops-name");
          return box && box->value("text", "") == "旧题";
        },
        5s);
  }
  ASSERT_TRUE(opened) << read_or_empty(w.err) << w.dump().dump();
  w.ask("key Ctrl+A");
  w.ask("type 新的名字");
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    auto* box = Window::item(d, "ops-name");
    return box && box->value("text", "") == "新的名字";
  })) << w.dump().dump();
  w.click("ops-confirm");
  ASSERT_TRUE(w.shows_text("notice-text", "已重命名", 30s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("doc-title", "新的名字")) << read_or_empty(w.err);
  picture(w, "document-renamed");
  w.click("doc-back");
  ASSERT_TRUE(w.shows("doc-tile-title-0")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("doc-tile-title-0", "新的名字"));
  // Opened again, the page still says the new name.
  w.click("doc-tile-0");
  EXPECT_TRUE(w.shows_text("doc-title", "新的名字")) << read_or_empty(w.err);
}

// A material whose conversion failed has no body: 导出 still opens, saying
// why above the formats it would offer, none of which can be chosen, and
// 加工 heads its menu with why its layout items are greyed.
TEST_F(ShellE2E, AMaterialWithoutBodySaysWhyItsExportAndLayoutCannotRun) {
  auto bad = t.env.write("没正文.pdf", "%PDF-1.4\ngarbage");
  (void)t.env.run({"--", bad.string()});
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "没正文"));
  ASSERT_TRUE(w.shows("doc-export")) << read_or_empty(w.err);
  // The material without its body opens under its name, not as a failed read.
  EXPECT_TRUE(w.shows_text("doc-title", "没正文")) << w.dump().dump();
  EXPECT_EQ(w.dump().dump().find("没打开"), std::string::npos) << w.dump().dump();
  w.click("doc-export");
  ASSERT_TRUE(w.shows("doc-export-off-5")) << read_or_empty(w.err) << w.dump().dump();
  auto d = w.dump();
  for (int i = 0; i < 6; ++i) {
    auto* e = Window::item(d, "doc-export-off-" + std::to_string(i));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_FALSE(e->value("enabled", true)) << i;
  }
  EXPECT_EQ(Window::item(d, "doc-export-md2pdf"), nullptr) << "the working menu stays shut";
  picture(w, "document-export-refused");
  w.ask("key Escape");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "doc-export-off-5"); }));
  w.click("doc-process");
  ASSERT_TRUE(w.shows_text("doc-process-why", "有了正文才能")) << w.dump().dump();
  auto p = w.dump();
  for (const char* name : {"doc-process-t2s", "doc-process-layout"}) {
    auto* e = Window::item(p, name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_FALSE(e->value("enabled", true)) << name;
  }
  picture(w, "document-process-refused");
  w.ask("key Escape");
}
// Pick mode leaves a material being converted as it is: a click on it
// ticks nothing, and one that starts converting after it was picked stays
// ticked and holds 移到文件夹… and 移到回收站 until it is done.
TEST_F(ShellE2E, AMaterialBeingConvertedKeepsItsPickMark) {
  // Two materials whose body is still to come, as a conversion leaves them.
  const std::map<std::string, std::string> titles{{"Busy", "正在转的材料"}, {"Later", "稍后再转的材料"}};
  for (const auto& [name, title] : titles) {
    fs::create_directories(t.lib / "docs/收集" / name);
    std::ofstream(t.lib / "docs/收集" / name / "item.json") << json{
        {"schema", "varo.item/1"},
        {"type", "document"},
        {"added", "2026-12-01T00:00:00Z"},
        {"modified", "2026-12-01T00:00:00Z"},
        {"csl", {{"title", title}}}}.dump();
  }
  ASSERT_EQ(t.env.run({"library", "index", t.lib.string(), "--json"}).exit_code, 0);
  // A conversion registers its folder under the library's pending folder,
  // with the process that runs it; this one is the test's own.
  auto converting = [&](const std::string& name) {
    fs::create_directories(t.lib / ".varo/pending");
    platform::write_replace(
        t.lib / ".varo/pending" / (name + ".json"),
        json{{"pid", platform::current_pid()}, {"rel", "收集/" + name + "/" + name + ".md"}}.dump());
  };
  converting("Busy");

  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-library");
  // The tile showing a title, and whether its pick mark is ticked.
  auto tile_of = [&](const std::string& title) -> std::string {
    auto d = w.dump();
    for (const auto& i : d.value("items", json::array()))
      if (i.value("text", "") == title && i.value("name", "").rfind("doc-tile-title-", 0) == 0)
        return "doc-tile-" + i["name"].get<std::string>().substr(15);
    return {};
  };
  auto ticked = [&](const std::string& tile) {
    std::string current;
    for (const auto& i : w.dump().value("items", json::array())) {
      std::string name = i.value("name", "");
      if (name.rfind("doc-tile-", 0) == 0 && name.find_first_not_of("0123456789", 9) == std::string::npos)
        current = name;
      else if (name == "doc-tile-pick" && current == tile)
        return i.value("checked", false);
    }
    return false;
  };
  std::string busy, later;
  ASSERT_TRUE(wait_until([&] { return !(busy = tile_of("正在转的材料")).empty(); })) << read_or_empty(w.err);
  ASSERT_FALSE((later = tile_of("稍后再转的材料")).empty());
  auto enabled = [&](const std::string& name) {
    auto d = w.dump();
    auto i = Window::item(d, name);
    return i && i->value("enabled", true);
  };
  // Its menu does not offer to pick it.
  w.click("doc-tile-more-" + busy.substr(9));
  ASSERT_TRUE(w.shows_text("menu-pick", "选择（正在转换，转完再选）")) << read_or_empty(w.err);
  EXPECT_FALSE(enabled("menu-pick"));
  w.ask("key Escape");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "menu-pick"); })) << read_or_empty(w.err);

  w.click("pick-toggle");
  ASSERT_TRUE(w.shows_text("pick-count", "点一下勾选素材"));
  w.click(busy);
  w.click(later);
  ASSERT_TRUE(w.shows_text("pick-count", "已选 1 份")) << "the converting one is not ticked";
  EXPECT_FALSE(ticked(busy));
  EXPECT_TRUE(ticked(later));
  EXPECT_EQ(w.dump()["page"], 3) << "a click in pick mode opens nothing";
  picture(w, "materials-picking-converting");
  ASSERT_TRUE(enabled("pick-move"));
  ASSERT_TRUE(enabled("pick-trash"));

  // The ticked one starts converting; the list is read again.
  converting("Later");
  w.click("chip-全部");
  ASSERT_TRUE(wait_until([&] { return !enabled("pick-move") && !enabled("pick-trash"); }))
      << read_or_empty(w.err) << w.dump().dump();
  EXPECT_TRUE(ticked(tile_of("稍后再转的材料")));
  w.click(tile_of("稍后再转的材料"));
  EXPECT_TRUE(w.shows_text("pick-count", "已选 1 份")) << "its mark stays while it converts";
  w.click("pick-trash");
  EXPECT_FALSE(Window::item(w.dump(), "ops-title")) << "nothing is asked while one converts";

  // Done converting: the bar takes it again, and it unticks.
  fs::remove(t.lib / ".varo/pending/Later.json");
  w.click("chip-全部");
  ASSERT_TRUE(wait_until([&] { return enabled("pick-move") && enabled("pick-trash"); }))
      << read_or_empty(w.err);
  w.click(tile_of("稍后再转的材料"));
  EXPECT_TRUE(w.shows_text("pick-count", "点一下勾选素材"));

  // The list view keeps the same rule.
  w.click("lib-view-list");
  auto row_of = [&](const std::string& title) -> std::string {
    auto d = w.dump();
    for (const auto& i : d.value("items", json::array()))
      if (i.value("text", "") == title && i.value("name", "").rfind("lib-row-title-", 0) == 0)
        return i["name"].get<std::string>().substr(14);
    return {};
  };
  std::string busy_row, plain_row;
  ASSERT_TRUE(wait_until([&] { return !(busy_row = row_of("正在转的材料")).empty(); }))
      << read_or_empty(w.err);
  ASSERT_FALSE((plain_row = row_of("量子")).empty()) << w.dump().dump();
  w.click("lib-row-" + busy_row);
  w.click("lib-row-" + plain_row);
  EXPECT_TRUE(w.shows_text("pick-count", "已选 1 份"));
  EXPECT_TRUE(w.shows_text("lib-row-pick-" + busy_row, "☐"));
  EXPECT_TRUE(w.shows_text("lib-row-pick-" + plain_row, "☑"));
  picture(w, "materials-rows-picking-converting");
}
// 取消 of a recipe being written asks before the edits go.
TEST_F(ShellE2E, CancellingAnEditedRecipeAsksFirst) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-recipes");
  ASSERT_TRUE(w.shows("recipe-new")) << read_or_empty(w.err);
  w.tap("recipe-new");
  ASSERT_TRUE(w.shows("recipe-pick-blank"));
  w.tap("recipe-pick-blank");
  ASSERT_TRUE(w.shows_text("recipe-editor-title", "新建编排"));
  w.tap("recipe-name");
  EXPECT_EQ(w.ask("type 周报草稿"), "ok");
  ASSERT_TRUE(w.shows("recipe-unsaved"));
  w.tap("recipe-cancel");
  ASSERT_TRUE(w.shows("discard-keep")) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("dialog-body", "周报草稿"));
  picture(w, "recipes-cancel-asks");
  w.click("discard-keep");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "discard-keep"); }, 10s));
  EXPECT_TRUE(w.shows_text("recipe-name", "周报草稿")) << "the edits are still there";
  w.tap("recipe-cancel");
  ASSERT_TRUE(w.shows("discard-drop"));
  w.click("discard-drop");
  EXPECT_TRUE(wait_until([&] { return !Window::item(w.dump(), "recipe-editor"); }, 10s))
      << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "discard-keep"));
}

// ---- the index kept in step ----
// A chapter written into the topic's folder while its page is open shows up
// once the index sync has caught up, and the menu the user holds open stays
// open through that reload.
TEST_F(ShellE2E, AChapterAddedToTheFolderShowsWhileTheOpenMenuStaysOpen) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-topics")) << read_or_empty(w.err);
  w.click("nav-topics");
  ASSERT_TRUE(w.shows("topic-tile-pick")) << read_or_empty(w.err);
  w.click("topic-tile-pick");
  ASSERT_TRUE(w.shows("toc-1")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "toc-2"));
  w.click("topic-more");
  ASSERT_TRUE(w.shows("topic-rename"));
  std::ofstream(t.lib / "topics/qc/02.md") << "---\ntitle: 第二章 量子门\n---\n正文。\n";
  // The folder's quiet period and the spacing of change runs come first.
  ASSERT_TRUE(w.shows("toc-2", 90s)) << read_or_empty(w.err);
  auto d = w.dump();
  EXPECT_TRUE(Window::item(d, "topic-rename")) << "the reload closed the open menu";
  EXPECT_TRUE(Window::item(d, "topic-remake"));
  picture(w, "topic-reloaded-menu-open");
}

// Hits follow the index as well: a note saved into the library folder
// while the Search page shows a query that found nothing turns up among
// the hits once the index sync has caught up.
TEST_F(ShellE2E, TheSearchPageSearchesAgainWhenTheIndexCatchesUp) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-recent-2")) << read_or_empty(w.err);
  w.click("nav-search");
  ASSERT_TRUE(w.shows("search-box"));
  ASSERT_TRUE(type_in_box(w, "nav-search", "search-box", "外面写的"));
  ASSERT_TRUE(w.shows("search-none")) << read_or_empty(w.err);
  auto folder = t.lib / "docs/2026/2026-02/2026-02-03/outside";
  fs::create_directories(folder);
  std::ofstream(folder / "outside.md") << "# 外面写的\n\n别的程序存进来的笔记。\n";
  EXPECT_TRUE(w.shows("found-item-0", 90s)) << read_or_empty(w.err);
  EXPECT_EQ(w.dump()["page"], 0);
  picture(w, "search-after-outside-change");
}

// A material opened from the Materials page is marked there: back on the
// page its tile carries the mark.
TEST_F(ShellE2E, TheMaterialOpenedLastIsMarkedOnTheMaterialsPage) {
  Window w(t, *display);
  ASSERT_TRUE(w.shows("home-recent-2")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2")) << read_or_empty(w.err);
  EXPECT_FALSE(Window::item(w.dump(), "doc-tile-mark"));
  w.click("doc-tile-1");
  ASSERT_TRUE(w.shows("document-page")) << read_or_empty(w.err);
  w.click("doc-back");
  ASSERT_TRUE(w.shows("doc-tile-mark")) << read_or_empty(w.err);
  auto d = w.dump();
  auto* mark = Window::item(d, "doc-tile-mark");
  auto* tile = Window::item(d, "doc-tile-1");
  ASSERT_TRUE(mark && tile);
  EXPECT_EQ((*mark)["x"], (*tile)["x"]);
  EXPECT_EQ((*mark)["y"], (*tile)["y"]);
  picture(w, "materials-opened-mark");
}

// 仅本地处理 under the AI section: 开 and 关 change the library's policy
// through varo, and the switch shows what varo read back.
TEST_F(ShellE2E, TheLocalOnlySwitchOfTheSettingsPageChangesThePolicy) {
  auto processing = [&] {
    auto j = json::parse(t.env.run({"library", "policy", t.lib.string(), "--json"}).out, nullptr, false);
    return j.is_object() ? j.value("processing", std::string()) : std::string();
  };
  Window w(t, *display);
  auto chosen = [&](const std::string& name) {
    return wait_until([&] {
      auto d = w.dump();
      const json* i = Window::item(d, name);
      return i && i->value("checked", false);
    });
  };
  ASSERT_TRUE(w.shows("home-page")) << read_or_empty(w.err);
  w.click("nav-settings");
  ASSERT_TRUE(w.shows("settings-AI"));
  w.click("settings-AI");
  ASSERT_TRUE(w.shows("settings-local-only")) << read_or_empty(w.err);
  ASSERT_TRUE(chosen("local-only-off")) << "a new library may use the cloud: " << w.dump().dump();
  w.click("local-only-on");
  ASSERT_TRUE(wait_until([&] { return processing() == "local_only"; })) << read_or_empty(w.err);
  ASSERT_TRUE(chosen("local-only-on")) << w.dump().dump();
  picture(w, "settings-local-only");
  // The Account page reads the same policy.
  w.click("nav-account");
  EXPECT_TRUE(w.shows_text("account-policy-line-0", "只在这台电脑上处理")) << read_or_empty(w.err);
  w.click("nav-settings");
  // While the policy is read again the switch shows neither half and
  // takes no click; then 开 is shown chosen.
  ASSERT_TRUE(chosen("local-only-on")) << w.dump().dump();
  w.click("local-only-off");
  ASSERT_TRUE(wait_until([&] { return processing() == "allow_cloud"; })) << read_or_empty(w.err);
  EXPECT_TRUE(chosen("local-only-off"));
}

// 生成卡片 of the open note follows the dialog chain's keys: Escape sets the
// priced make aside, Enter starts it once the price is in.
TEST_F(ShellE2E, TheMakeCardsDialogTakesEscapeAndEnter) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-library")) << read_or_empty(w.err);
  w.click("nav-library");
  ASSERT_TRUE(w.shows("doc-tile-2"));
  std::string quantum;
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    for (int i = 0; i < 3; ++i)
      if (auto* it = Window::item(d, "doc-tile-title-" + std::to_string(i));
          it && it->value("text", "") == "量子")
        quantum = "doc-tile-" + std::to_string(i);
    return !quantum.empty();
  }));
  auto make_from_pick = [&] {
    w.click("pick-toggle");
    ASSERT_TRUE(w.shows("pick-ai"));
    w.click(quantum);
    ASSERT_TRUE(w.shows_text("pick-count", "已选 1 份"));
    w.click("pick-ai");
    ASSERT_TRUE(w.shows_text("pick-make-0", "生成卡片")) << read_or_empty(w.err);
    w.click("pick-make-0");
    ASSERT_TRUE(w.shows("make-start", 60s)) << read_or_empty(w.err);
    w.click("pick-cancel");
    w.click(quantum);
    ASSERT_TRUE(w.shows("make-cards-dialog")) << read_or_empty(w.err);
    // Enter waits for the price: it is in once 开始 can be clicked.
    ASSERT_TRUE(wait_until([&] {
      auto d = w.dump();
      auto* b = Window::item(d, "make-start");
      return b && b->value("enabled", true);
    })) << w.dump().dump();
  };
  make_from_pick();
  ASSERT_EQ(w.ask("key Esc"), "ok");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "make-cards-dialog"); })) << w.dump().dump();
  EXPECT_FALSE(Window::item(w.dump(), "doc-job")) << "set aside: no run, no bar";
  EXPECT_TRUE(w.shows("document-page")) << "Escape closed the dialog, not the page";
  w.click("doc-back");
  ASSERT_TRUE(w.shows(quantum));
  make_from_pick();
  ASSERT_EQ(w.ask("key Return"), "ok");
  ASSERT_TRUE(wait_until([&] { return !Window::item(w.dump(), "make-cards-dialog"); })) << w.dump().dump();
  ASSERT_TRUE(w.shows_text("make-view", "查看卡片", 120s)) << read_or_empty(w.err);
  picture(w, "document-make-cards-enter");
}

// A picked material whose AI result waits in the cloud is not run again in
// a batch (that would bill twice): the price leaves it out and the report
// says to fetch it.
TEST_F(ShellE2E, ABatchLeavesOutAResultWaitingInTheCloud) {
  StandIn standin(t.env.dir());
  ASSERT_FALSE(standin.url.empty()) << read_or_empty(t.env.dir() / "standin.err");
  t.env.env["ORAV_CLOUD_URL"] = standin.url;
  t.env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  fs::path a = library_doc(t.lib, "量子.md"), b = library_doc(t.lib, "ml.md");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  pending::AiSave save;
  save.root = t.env.root();
  save.library = t.lib;
  save.p.task = "t-waiting-1";
  save.p.charged = true;
  save.p.body = a.string();
  save.p.kind = "summarize";
  save.p.at = static_cast<uint64_t>(std::time(nullptr));
  ASSERT_FALSE(std::get<pending::Done>(pending::ticket_op_run(save)).error);
  Window w(t, *display);
  ASSERT_TRUE(two_picks_priced_for_english(w));
  EXPECT_TRUE(w.shows_text("batch-panel-text", "翻译成英文 1 份，预计用 "));
  EXPECT_TRUE(w.shows_text("batch-panel-text", "1 份有一单做好了还没取回，先去取回，没再做"));
  w.click("batch-go");
  ASSERT_TRUE(w.shows_text("batch-panel-text", "成了 1 份", 120s)) << read_or_empty(w.err);
  EXPECT_TRUE(w.shows_text("job-strip-line-0", "《量子》：已在云端做好、尚未取回，这次没再做。"))
      << w.dump().dump();
  picture(w, "materials-batch-left-in-cloud");
  EXPECT_TRUE(fs::exists(b.parent_path() / "ml_en.md"));
  EXPECT_FALSE(fs::exists(a.parent_path() / "量子_en.md")) << "the waiting result is fetched, not made again";
}
// A card far down the Cards list opens with its text at the top of the
// page; back from it finds the row where it was.
TEST_F(ShellE2E, ACardOpenedFarDownTheListReadsFromItsTopAndBackFindsItsRow) {
  for (int i = 0; i < 40; ++i)
    std::ofstream(t.lib / "cards" / ("卡" + std::to_string(100 + i) + ".md"))
        << "---\ntitle: 卡片 " << 100 + i << "\n---\n第 " << i << " 张卡片的正文。\n";
  Window w(t, *display);
  ASSERT_TRUE(w.shows("nav-cards")) << read_or_empty(w.err);
  w.click("nav-cards");
  ASSERT_TRUE(w.shows("card-0")) << read_or_empty(w.err);
  // The list view's rows of one page run below the window.
  w.click("cards-view-list");
  ASSERT_TRUE(w.shows("card-row-0")) << read_or_empty(w.err);
  std::string far;
  const auto rows_shown = w.dump();
  for (const auto& i : rows_shown["items"]) {
    std::string n = i["name"];
    if (n.rfind("card-row-", 0) == 0 && n.find("pick") == std::string::npos) far = n;
  }
  ASSERT_NE(far, "card-row-0");
  auto moved = json::parse(w.ask("scrollbench main 2 200"), nullptr, false);
  ASSERT_TRUE(moved.is_object() && moved.value("content_y", 0.0) > 100) << moved.dump();
  auto top_of = [&](const std::string& name) {
    auto d = w.dump();
    auto* i = Window::item(d, name);
    return i ? i->value("y", -1e9) : -1e9;
  };
  const auto shown = w.dump();
  auto* area = Window::item(shown, "main");
  ASSERT_NE(area, nullptr);
  const double view_bottom = (*area)["y"].get<double>() + (*area)["h"].get<double>();
  const double row_y = top_of(far);
  ASSERT_GT(row_y, 0);
  ASSERT_LT(row_y, view_bottom);
  w.click(far);
  ASSERT_TRUE(w.shows("card-aside")) << read_or_empty(w.err);
  ASSERT_TRUE(w.shows("doc-seg-0"));
  // The reader stands inside the window, from its top.
  EXPECT_TRUE(wait_until([&] {
    const double y = top_of("doc-body-scroll");
    return y >= 0 && y < 200;
  })) << top_of("doc-body-scroll");
  picture(w, "card-far-down");
  w.click("card-back");
  ASSERT_TRUE(w.shows("cards-list"));
  // The list is back where it was: the row shows where it stood.
  EXPECT_TRUE(wait_until([&] { return std::abs(top_of(far) - row_y) < 2; }))
      << top_of(far) << " against " << row_y;
}
// Stepping to a hit in the last part of a long note brings that part into
// the view without empty space under the note's end.
TEST_F(ShellE2E, AHitInTheLastPartOfANoteShowsWithoutEmptySpaceBelow) {
  std::string text = "# 长文\n\n";
  for (int i = 0; i < 60; ++i) {
    text += "## 第 " + std::to_string(i) + " 节\n\n";
    for (int k = 0; k < 30; ++k)
      text += "第 " + std::to_string(i) + " 节的正文，写得长一些，让每一节都有好几行。";
    text += "\n\n";
  }
  text += "终了一句。\n";
  auto note = t.env.write("长文.md", text);
  ASSERT_EQ(t.env.run({"library", "add", t.lib.string(), note.string(), "--json"}).exit_code, 0);
  Window w(t, *display);
  ASSERT_TRUE(open_the_one_match(w, "长文"));
  ASSERT_TRUE(w.shows("doc-seg-0")) << read_or_empty(w.err);
  w.click("find-open");
  ASSERT_TRUE(w.shows("find-field"));
  w.ask("type 终了");
  ASSERT_TRUE(w.shows_text("find-count", "第 1 / 1")) << read_or_empty(w.err);
  auto box = [&](const std::string& name) {
    auto d = w.dump();
    auto* i = Window::item(d, name);
    return i ? std::make_pair((*i)["y"].get<double>(), (*i)["h"].get<double>()) : std::make_pair(-1.0, -1.0);
  };
  std::string last;
  ASSERT_TRUE(wait_until([&] {
    auto d = w.dump();
    last.clear();
    for (const auto& i : d["items"]) {
      std::string n = i["name"];
      if (n.rfind("doc-seg-", 0) == 0 && (last.empty() || std::stoi(n.substr(8)) > std::stoi(last.substr(8))))
        last = n;
    }
    return !last.empty() && last != "doc-seg-0";
  })) << w.dump().dump();
  const auto view = box("doc-body-scroll");
  EXPECT_TRUE(wait_until([&] {
    auto [y, h] = box(last);
    // The hit is the note's last line: the note's end is in view.
    const double end = view.first + view.second;
    return h > 0 && y + h >= end - 2 && y + h <= end + 40;
  })) << last
      << " at " << box(last).first << "+" << box(last).second << ", view " << view.first << "+"
      << view.second;
  picture(w, "document-last-hit");
}

}  // namespace
}  // namespace varo_desktop
