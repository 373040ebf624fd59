// Test fixture: a signed-in account on a loopback cloud stand-in, whose
// library holds two notes and a converted web page. The cloud's answers
// can be held back to keep a `varo` child waiting.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace varo_desktop::testing {

using varo::testing::ScopedEnv;

// Writes `n` materials straight into a library in its own layout (a dated
// folder per material with its item record and Markdown body): every fourth
// a PDF of 12 pages, every fourth a web page, the rest Markdown; three
// document types in turn; one import every six hours from 2024 on. The
// library's index is built afterwards by the caller.
inline void write_materials(const std::filesystem::path& lib, size_t n) {
  static const char* types[] = {"article-journal", "book", "document"};
  for (size_t i = 0; i < n; ++i) {
    std::time_t t = 1704067200 + static_cast<std::time_t>(i) * 6 * 3600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char day[16], month[16], year[8], stamp[32];
    std::strftime(year, sizeof year, "%Y", &tm);
    std::strftime(month, sizeof month, "%Y-%m", &tm);
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char name[32];
    std::snprintf(name, sizeof name, "m%06zu", i);
    auto folder = lib / "docs" / year / month / day / name;
    std::filesystem::create_directories(folder);
    nlohmann::json item{{"added", stamp},
                        {"modified", stamp},
                        {"schema", "varo.item/1"},
                        {"type", types[i % 3]},
                        {"csl",
                         {{"title", "第 " + std::to_string(i) + " 号材料"},
                          {"author", {{{"family", "作者"}, {"given", std::to_string(i % 7)}}}}}}};
    std::ofstream(folder / "item.json") << item.dump();
    std::ofstream body(folder / (std::string(name) + ".md"));
    if (i % 4 == 0) body << "---\nsource: pdf\ntotal_pages: 12\n---\n";
    if (i % 4 == 1) body << "---\nsource: url\n---\n";
    body << "# 第 " << i << " 号材料\n\n正文第 " << i << " 段。\n";
  }
}

// The stand-in cloud service as its own process on a loopback port (the
// backup tests need its storage).
struct CloudProcess {
  int pid = -1;
  std::string url;
  // With `releases`, the update server's files are served from that folder.
  explicit CloudProcess(const std::filesystem::path& dir, const std::filesystem::path& releases = {}) {
    auto program = varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_cloud_standin";
    platform::SpawnOptions o;
    o.stderr_path = (dir / "cloud.err").string();
    std::vector<std::string> argv{program.string(), "--port-file", (dir / "cloud.port").string()};
    if (!releases.empty()) {
      std::filesystem::create_directories(releases);
      argv.insert(argv.end(), {"--releases", releases.string()});
    }
    pid = platform::spawn_detached(argv, o);
    for (int i = 0; i < 400 && url.empty(); ++i) {
      // The port is written with its line end once the service listens.
      auto port = platform::read_file_if_exists(dir / "cloud.port");
      if (port && port->size() > 1 && port->back() == '\n')
        url = "http://127.0.0.1:" + port->substr(0, port->size() - 1);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~CloudProcess() {
    if (pid <= 0) return;
    platform::terminate_process(pid);
    for (int i = 0; i < 400 && !platform::child_try_wait(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Points the environment at this cloud, signed in with the stand-in's
  // key, with `lib` as the account's library.
  void sign_in(varo::testing::VaroEnv& env, const std::filesystem::path& lib) const {
    std::filesystem::create_directories(lib / "docs");
    std::filesystem::create_directories(env.root() / "profiles/default");
    platform::write_replace(
        env.root() / "profiles/default/config.toml",
        "[auth]\naccess_token = \"vk-standin-e2e\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
    env.env["ORAV_CLOUD_URL"] = url;
    env.env["ORAV_NO_AUTO_UPDATE"] = "1";
    env.env.erase("ORAV_TOKEN");
  }
};

// Pairs a Chrome extension with the web-clip service as the browser does:
// varo started as its native-messaging host with the extension's origin,
// one claim message on standard input. The origin, or empty on failure.
inline std::string pair_browser(const varo::testing::VaroEnv& env) {
  auto manifest =
      nlohmann::json::parse(env.run({"clip", "native-host", "--manifest", "chrome"}).out, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("allowed_origins") || manifest["allowed_origins"].empty())
    return {};
  std::string origin = manifest["allowed_origins"][0];
  std::string message = nlohmann::json{{"type", "claim"}, {"browser", "chrome"}, {"protocol", 1}}.dump();
  std::string framed(4, '\0');
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>((message.size() >> (8 * i)) & 0xff);
  auto r = env.run({origin}, framed + message);
  return r.exit_code == 0 ? origin : std::string();
}

struct TestLibrary {
  // Seconds the account answers wait while `hold` is set (0: no wait).
  std::atomic<bool> hold{false};
  std::atomic<int> held{0};     // requests that waited
  std::atomic<int> waiting{0};  // requests waiting now
  varo::testing::HttpStub cloud{[this](const varo::testing::StubRequest& q) {
    if (hold.load()) {
      ++held;
      ++waiting;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --waiting;
    }
    if (q.target.rfind("/v1/me", 0) == 0)
      return varo::testing::StubResponse::json(R"({"data":{"name":"林知远","email":"lin@example.org"}})");
    if (q.target.rfind("/v1/quota", 0) == 0)
      return varo::testing::StubResponse::json(
          R"({"periodStart":"2026-12-01","usage":{"pdfPages":3,"audioMinutes":0,"generateChars":0},)"
          R"("points":{"mcPerPoint":10000,"availableMc":1200000,"monthlyMc":2000000,"usedMc":800000,)"
          R"("topupMc":0,"topupUsable":false,"rates":{"pagesPerPoint":10}}})");
    return varo::testing::StubResponse::json(R"({"error":"not here"})", 404);
  }};
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  std::filesystem::path lib = env.dir() / "lib";

  TestLibrary() {
    env.env["ORAV_CLOUD_URL"] = cloud.base_url();
    std::filesystem::create_directories(lib / "docs");
    std::filesystem::create_directories(env.root() / "profiles/default");
    std::ofstream(env.root() / "profiles/default/config.toml")
        << "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" << lib.string() << "\"\n";
    auto a = env.write("量子.md", "# 量子计算导论\n\n量子比特是基本单位。\n");
    auto b = env.write("ml.md", "# 机器学习笔记\n\n梯度下降。\n");
    ok_ = env.run({"library", "add", lib.string(), a.string(), b.string(), "--json"}).exit_code == 0;
    auto page =
        env.write("page.html",
                  "<html><head><title>网页一</title></head><body><h1>网页一</h1><p>正文。</p></body></html>");
    ok_ = ok_ && env.run({"--progress", "ndjson", "--", page.string()}).exit_code == 0;
    // A topic and a card as the library keeps them: a folder under topics/
    // with its index note and a chapter, and a note under cards/.
    std::filesystem::create_directories(lib / "topics/qc");
    std::filesystem::create_directories(lib / "cards");
    std::ofstream(lib / "topics/qc/_index.md")
        << "---\ntitle: 量子计算专题\nsubtitle: 从比特到门\n---\n导言。\n";
    std::ofstream(lib / "topics/qc/01.md") << "---\ntitle: 第一章 量子比特\n---\n正文。\n";
    std::ofstream(lib / "cards/qubit.md")
        << "---\ntitle: 量子比特\n---\n量子比特可以同时处于 0 和 1 的叠加。\n";
    ok_ = ok_ && env.run({"library", "index", lib.string(), "--json"}).exit_code == 0;
  }
  bool ready() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace varo_desktop::testing
