// The whole clip road in a real browser: headless Chromium loads the
// unpacked extension, which claims its pairing through the native-messaging
// host (the built program, started by the browser), and saves a page served
// from loopback into the library through `varo clip serve`. The save is
// started the way the popup starts it, through the browser's debugging port.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/clip/clip_service.h"
#include "core/clip/extension_ids.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

template <class Fn>
bool wait_until(Fn&& fn, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fn()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return fn();
}

std::optional<std::string> http_get(uint16_t port, const std::string& target) {
  try {
    net::io_context io;
    tcp::socket sock(io);
    sock.connect({net::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res.body();
  } catch (const std::exception&) {
    return std::nullopt;  // not listening yet
  }
}

// One expression evaluated in a target of the browser; its JSON value.
json evaluate(const std::string& ws_url, const std::string& expression) {
  const auto hostport = ws_url.substr(5, ws_url.find('/', 5) - 5);
  const auto path = ws_url.substr(ws_url.find('/', 5));
  net::io_context io;
  tcp::socket sock(io);
  sock.connect(
      {net::ip::make_address("127.0.0.1"), uint16_t(std::stoi(hostport.substr(hostport.find(':') + 1)))});
  beast::websocket::stream<tcp::socket&> ws(sock);
  ws.handshake(hostport, path);
  json call = {{"id", 1},
               {"method", "Runtime.evaluate"},
               {"params", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}}};
  ws.write(net::buffer(call.dump()));
  for (;;) {
    beast::flat_buffer buf;
    ws.read(buf);
    json m = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
    if (m.is_object() && m.value("id", 0) == 1) return m;
  }
}

fs::path chromium_program() {
  for (const char* name : {"chromium", "chromium-browser"})
    if (auto p = platform::find_program(name)) return *p;
  return {};
}

TEST(ClipBrowserEndToEnd, TheExtensionPairsAndSavesALoopbackPageIntoTheLibrary) {
  const fs::path browser = chromium_program();
  if (browser.empty()) GTEST_SKIP() << "no Chromium on this machine";
  auto env = varo::testing::signed_in_env();
  // The library exists once something has been converted into it.
  env.write("seed.csv", "a,b\n1,2\n");
  auto seed = env.run({"seed.csv", "--json"});
  ASSERT_EQ(seed.exit_code, 0) << seed.err;
  fs::path docs = varo::testing::json_lines(seed.out)[0]["output"].get<std::string>();
  while (docs.filename() != "docs") docs = docs.parent_path();

  const std::string page =
      "<html><head><title>Deep sea vents</title></head><body><article><h1>Deep sea vents</h1>"
      "<p>Chemosynthesis feeds tube worms, clams and bacteria along the ridge, far below the reach of "
      "light, in water hotter than boiling.</p><p>A second paragraph on pressure near the vents keeps the "
      "article long enough to count as the page's content.</p></article></body></html>";
  varo::testing::HttpStub site([&](const varo::testing::StubRequest&) {
    return varo::testing::StubResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, page};
  });
  // The page comes from loopback under a public name: the browser is told
  // where the name lives, and the receiver's address check sees a public page.
  const std::string site_port = site.base_url().substr(site.base_url().rfind(':') + 1);
  const std::string page_url = "http://vents.example.org:" + site_port + "/vents.html";

  // The clip service, as the desktop keeps it running.
  const fs::path svc_out = env.dir() / "serve.out", svc_err = env.dir() / "serve.err";
  platform::SpawnOptions so;
  so.env = env.env;
  so.stdout_path = svc_out.string();
  so.stderr_path = svc_err.string();
  const std::string program = fs::absolute(varo::testing::varo_program()).string();
  const int service = platform::spawn_detached({program, "clip", "serve", "--port", "0"}, so);
  ASSERT_TRUE(wait_until([&] { return read_text(svc_out).find("\"ready\"") != std::string::npos; }, 30s))
      << read_text(svc_err);

  // The browser's profile with the host manifest the desktop installs.
  const fs::path profile = env.dir() / "chromium-profile";
  fs::create_directories(profile / "NativeMessagingHosts");
  auto manifest = env.run({"clip", "native-host", "--manifest", "chrome"});
  ASSERT_EQ(manifest.exit_code, 0) << manifest.err;
  platform::write_replace(profile / "NativeMessagingHosts" / "app.varo.clip.json", manifest.out);
  const fs::path extension = varo::testing::source_dir() / "tools/browser_extension/chromium";
  const fs::path b_out = env.dir() / "chromium.out", b_err = env.dir() / "chromium.err";
  platform::SpawnOptions bo;
  bo.env = env.env;
  bo.stdout_path = b_out.string();
  bo.stderr_path = b_err.string();
  const int chromium = platform::spawn_detached(
      {browser.string(), "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--user-data-dir=" + profile.string(), "--load-extension=" + extension.string(),
       "--disable-extensions-except=" + extension.string(), "--remote-debugging-port=0",
       "--host-resolver-rules=MAP vents.example.org 127.0.0.1", page_url},
      bo);
  struct Stop {
    int pid;
    ~Stop() {
      platform::terminate_process(pid);
      platform::child_wait(pid);
    }
  } stop_browser{chromium}, stop_service{service};

  uint16_t port = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        std::istringstream in(read_text(profile / "DevToolsActivePort"));
        int p = 0;
        return (in >> p) && (port = uint16_t(p)) != 0;
      },
      60s))
      << read_text(b_err);
  const std::string origin = varo::clip::allowed_extension_origins()[2];
  std::string worker;
  ASSERT_TRUE(wait_until(
      [&] {
        auto list = http_get(port, "/json/list");
        json targets = list ? json::parse(*list, nullptr, false) : json();
        if (!targets.is_array()) return false;
        bool page_shown = false;
        for (const auto& t : targets) {
          if (t.value("type", "") == "service_worker" && t.value("url", "").rfind(origin + "/", 0) == 0)
            worker = t.value("webSocketDebuggerUrl", "");
          if (t.value("type", "") == "page" && t.value("url", "") == page_url) page_shown = true;
        }
        return page_shown && !worker.empty();
      },
      60s))
      << "the extension's worker did not start: " << read_text(b_err);

  // The worker's target is listed before its script has run.
  ASSERT_TRUE(wait_until(
      [&] {
        const json t = evaluate(worker, "typeof saveTab");
        return t.contains("result") && t["result"]["result"].value("value", "") == "function";
      },
      30s));
  const json answer = evaluate(worker, "saveTab(" + json(page_url).dump() + ").then(r => JSON.stringify(r))");
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  ASSERT_FALSE(answer["result"].contains("exceptionDetails")) << answer.dump() << read_text(svc_err);
  const json saved = json::parse(answer["result"]["result"].value("value", "null"), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << answer.dump();
  EXPECT_EQ(saved["title"], "Deep sea vents") << saved;
  const fs::path written = docs.parent_path() / saved["path"].get<std::string>();
  const std::string md = read_text(written);
  EXPECT_NE(md.find("source_url: \"" + page_url + "\""), std::string::npos) << md;
  EXPECT_NE(md.find("Chemosynthesis feeds tube worms"), std::string::npos) << md;

  // The pairing came through the host: the store names this extension.
  auto paired = env.run({"clip", "paired", "--json"});
  ASSERT_EQ(paired.exit_code, 0) << paired.err;
  const json browsers = json::parse(paired.out)["browsers"];
  ASSERT_EQ(browsers.size(), 1u) << paired.out;
  EXPECT_EQ(browsers[0]["origin"], origin);
  EXPECT_EQ(browsers[0]["via"], "native-host");

  // The extension checks the service with a hello before it signs anything:
  // the kept pairing is proved; a wrong key is not.
  auto value_of = [&](const std::string& expression) {
    const json a = evaluate(worker, expression);
    EXPECT_FALSE(a.contains("result") && a["result"].contains("exceptionDetails")) << a.dump();
    return a.contains("result") ? a["result"]["result"].value("value", json()) : json();
  };
  EXPECT_EQ(value_of("pairing(false).then(helloProves)"), true);
  EXPECT_EQ(value_of("pairing(false).then(p => helloProves({...p, key: '00'.repeat(32)}))"), false);
  // A kept pairing naming a port where nothing answers any more: the save
  // claims a fresh pairing through the host and goes through.
  value_of(
      "chrome.storage.local.get('pairing').then(r => chrome.storage.local.set({pairing: {...r.pairing, "
      "port: 9}})).then(() => 'set')");
  const json again = value_of("saveTab(" + json(page_url).dump() + ").then(r => JSON.stringify(r))");
  ASSERT_TRUE(again.is_string()) << again;
  EXPECT_TRUE(json::parse(again.get<std::string>(), nullptr, false).is_object()) << again;
  EXPECT_NE(value_of("pairing(false).then(p => p.port)"), 9);

  // The library's folders are offered; a page goes into the one chosen,
  // which is offered first the next time.
  fs::create_directories(docs / "Reading" / "Ocean");
  auto folders = [&] {
    const json listed = value_of("listFolders().then(r => JSON.stringify(r))");
    return listed.is_string() ? json::parse(listed.get<std::string>(), nullptr, false) : json();
  };
  const json offered = folders();
  const std::string ocean = varo::clip::folder_id_of("Reading/Ocean");
  ASSERT_TRUE(offered.contains("folders")) << offered;
  EXPECT_NE(std::find(offered["folders"].begin(), offered["folders"].end(),
                      json({{"id", ocean}, {"name", "Reading/Ocean"}})),
            offered["folders"].end())
      << offered;
  EXPECT_TRUE(offered["last"].is_null()) << offered;
  const std::string other_url = "http://vents.example.org:" + site_port + "/ridge.html";
  value_of("chrome.tabs.create({url: " + json(other_url).dump() + "}).then(() => 'opened')");
  const json into = value_of("saveTab(" + json(other_url).dump() + ", " + json(ocean).dump() +
                             ").then(r => JSON.stringify(r))");
  ASSERT_TRUE(into.is_string()) << into << read_text(svc_err);
  const json into_saved = json::parse(into.get<std::string>(), nullptr, false);
  EXPECT_EQ(into_saved.value("path", "").rfind("docs/Reading/Ocean/", 0), 0u) << into_saved;
  EXPECT_EQ(folders()["last"], ocean);
}

}  // namespace
