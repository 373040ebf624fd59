// `varo clip serve` as the desktop runs it: the built program on a loopback
// port, called the way the paired browser extension calls it, requests
// signed in the test with the pairing's key.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/clip/clip_checks.h"
#include "core/clip/clip_files.h"
#include "core/clip/clip_service.h"
#include "core/clip/extension_ids.h"
#include "core/clip/pairing.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace clip = varo::clip;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;
using varo::testing::VaroEnv;

// Returns an empty string when the file does not exist or cannot be opened, so callers can poll
// for output that has yet to appear.
std::string clip_serve_read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls every 20 ms until the condition holds or the time is up. The last call after the deadline
// counts a condition that came true during the final sleep. The condition runs many times, so it
// must bear being repeated.
template <class Fn>
bool clip_serve_wait_until(Fn&& fn, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fn()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return fn();
}

// Takes the first entry of the program's own list, since the service accepts extensions from that
// list; the list must not be empty.
const std::string& chrome_origin() { return clip::allowed_extension_origins().front(); }

// An answer as read off the socket. A status of 0 means that no complete status line arrived.
// Parsing does not throw: for a bare or broken body, data() is a discarded value and code() an
// empty string.
struct Reply {
  int status = 0;
  std::string body;
  json data() const { return json::parse(body, nullptr, false); }
  std::string code() const {
    auto j = data();
    return j.is_object() && j.contains("error") ? j["error"].value("code", "") : "";
  }
};

// The defaults describe an acceptable hello except for its body. A flag set to false leaves out
// that standard header, so a case can add its own version through the list without sending the
// header twice.
struct Req {
  std::string method = "POST";
  std::string target = "/clip/hello";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool host = true;
  bool origin = true;
  bool version = true;
  bool json_type = true;
};

// `varo clip serve` in a child; stopped as the desktop or Ctrl+C would stop it.
class Service {
 public:
  // Port 0 lets the system choose a free port, which is then read from the ready line. The output
  // files are numbered by a counter shared between instances, so a service restarted in the same
  // test cannot be mistaken for ready on the strength of the old output.
  explicit Service(const VaroEnv& env, uint16_t port = 0, std::map<std::string, std::string> extra = {}) {
    static int n = 0;
    out_ = env.dir() / ("clip-out" + std::to_string(++n));
    err_ = env.dir() / ("clip-err" + std::to_string(n));
    platform::SpawnOptions o;
    o.env = env.env;
    for (auto& [k, v] : extra) o.env[k] = v;
    o.stdout_path = out_.string();
    o.stderr_path = err_.string();
    o.cwd = env.work().string();
    // The program's path is made absolute because the child starts in another working directory,
    // where a relative path would lead nowhere.
    pid_ = platform::spawn_detached({fs::absolute(varo::testing::varo_program()).string(), "clip", "serve",
                                     "--port", std::to_string(port)},
                                    o);
    // Also stops waiting when the child ends, so a failed start does not use up the 30 seconds.
    // Hence ready_ alone proves nothing, and ready() looks at the exit as well.
    ready_ = clip_serve_wait_until([&] { return out().find("\"ready\"") != std::string::npos || exited(); });
    if (ready_ && !exit_) port_ = json::parse(out().substr(0, out().find('\n')))["port"].get<uint16_t>();
  }
  // Skips the signal once the exit was seen, as the process id may by then belong to another
  // process. Otherwise the wait after it collects the child, so none outlives its test.
  ~Service() {
    if (!exit_) {
      platform::terminate_process(pid_);
      platform::child_wait(pid_);
    }
  }
  bool ready() const { return ready_ && !exit_; }
  int pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::string out() const { return clip_serve_read_text(out_); }
  std::string err() const { return clip_serve_read_text(err_); }
  // The exit is stored when first seen: a child can be collected once, and a later call must still
  // be able to report it.
  bool exited() {
    if (!exit_) exit_ = platform::child_try_wait(pid_);
    return exit_.has_value();
  }
  // Sends the signal that Ctrl+C sends, then waits until the service has finished its work.
  platform::ChildExit stop() {
    ::kill(pid_, SIGINT);
    return finish();
  }
  // Waits for the end without asking for it.
  platform::ChildExit finish() {
    // If the child has not ended within the time limit, the caller gets a default ChildExit and
    // not an error.
    clip_serve_wait_until([&] { return exited(); });
    return exit_.value_or(platform::ChildExit{});
  }
  std::vector<json> events() const { return varo::testing::json_lines(out()); }

  // Writes the request by hand on a plain socket. An HTTP library would add or correct headers
  // such as Host and Content-Length, and the gate tests need them wrong or absent.
  Reply send(const Req& r) const {
    std::string text = r.method + " " + r.target + " HTTP/1.1\r\n";
    if (r.host) text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (r.origin) text += "Origin: " + chrome_origin() + "\r\n";
    if (r.version) text += "x-varo-clip: 1\r\n";
    if (r.json_type) text += "Content-Type: application/json\r\n";
    for (const auto& [k, v] : r.headers) text += k + ": " + v + "\r\n";
    // Asking for the connection to be closed lets the loop below read up to the end of the stream
    // and not work out where the reply ends.
    text += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n" + r.body;
    net::io_context io;
    tcp::socket s(io);
    s.connect({net::ip::make_address("127.0.0.1"), port_});
    net::write(s, net::buffer(text));
    std::string data;
    boost::system::error_code ec;
    char buf[8192];
    for (;;) {
      const size_t got = s.read_some(net::buffer(buf), ec);
      // The bytes are added before the error is looked at, so what arrived together with the end
      // of the stream is kept.
      data.append(buf, got);
      if (ec) break;
    }
    Reply reply;
    // In "HTTP/1.1 200 OK" the status is the three characters from offset 9, so at least 12
    // characters are needed to read it.
    if (data.size() > 12) reply.status = std::stoi(data.substr(9, 3));
    // The body is whatever follows the first blank line, taken as it was sent.
    if (auto at = data.find("\r\n\r\n"); at != std::string::npos) reply.body = data.substr(at + 4);
    return reply;
  }

 private:
  fs::path out_, err_;
  int pid_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
  std::optional<platform::ChildExit> exit_;
};

uint64_t now_secs() { return clip::unix_now_secs(); }

// A request as the paired extension signs it.
Req signed_req(const clip::IssuedPairing& p, const std::string& method, const std::string& path,
               const std::string& body, std::string id, uint64_t ts) {
  // The signature covers key, method, path, request id, time and body, so a change to one of these
  // after signing should make it fail. Tests rely on the header order: id at 0, time at 1, pairing
  // at 2 and signature last.
  Req r;
  r.method = method;
  r.target = path;
  r.body = body;
  // A GET has no body here, so it declares no content type.
  r.json_type = method == "POST";
  r.headers = {{"x-varo-clip-id", id},
               {"x-varo-clip-ts", std::to_string(ts)},
               {"x-varo-clip-pairing", p.id},
               {"x-varo-clip-sig", clip::request_signature(p.key, method, path, id, ts, body)}};
  return r;
}

// Each request needs a new id, because the service remembers them: a repeated save gets its
// earlier answer and a repeated folder listing is refused.
std::string fresh_id() { return clip::random_hex(16); }

// Writes the pairing straight into the store, without going through the native host. The directory
// must be there first, since the service that would otherwise create it may not have started.
clip::IssuedPairing pair_chrome(const VaroEnv& env) {
  const fs::path dir = env.root() / "clip";
  fs::create_directories(dir);
  return *clip::pairing_claim(dir, now_secs(),
                              {chrome_origin(), chrome_origin(), "chrome", "native-host", 1});
}

// Long enough to be recognised as an article. Other tests cut it at "<body>" and insert a picture
// before "</article>", so both tags have to stay.
const std::string kPage =
    "<html><head><title>Deep sea vents</title></head><body><article><h1>Deep sea vents</h1>"
    "<p>Chemosynthesis feeds tube worms, clams and bacteria along the ridge, far below the reach of "
    "light, in water hotter than boiling.</p><p>A second paragraph on pressure near the vents keeps the "
    "article long enough to count as the page's content.</p></article></body></html>";

// Without a folder the member is left out and not sent as null.
std::string save_body(const std::string& url, const std::string& html,
                      std::optional<std::string> folder = std::nullopt) {
  json b = {{"url", url}, {"html", html}};
  if (folder) b["folder_id"] = *folder;
  return b.dump();
}

// Covers a normal start, the two ways a start can be refused, and the stop. The refusals have
// different exit codes, so a caller can tell a running service (21) from an occupied port (20).
TEST(ClipServe, StartsOncePerDataRootAndStopsCleanly) {
  VaroEnv env;
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  // The service writes down where it listens and a per-run instance value of 32 hex digits, so
  // other programs can find it without knowing the port beforehand.
  const json service = json::parse(clip_serve_read_text(env.root() / "clip" / "service.json"));
  EXPECT_EQ(service["port"], svc.port());
  EXPECT_EQ(service["protocol"], 1);
  EXPECT_TRUE(clip::is_lower_hex(service["instance"].get<std::string>(), 32)) << service;
  // The ready line is compared as text, because whoever starts the service reads it as the first
  // line of output.
  EXPECT_EQ(svc.out().substr(0, svc.out().find('\n')),
            "{\"port\":" + std::to_string(svc.port()) + ",\"type\":\"ready\"}");
  EXPECT_NE(svc.err().find("在 127.0.0.1:" + std::to_string(svc.port()) + " 上等插件连接（协议版本 1）"),
            std::string::npos)
      << svc.err();

  // A second service on the same data root refuses at once and leaves the first alone.
  const std::string before = clip_serve_read_text(env.root() / "clip" / "service.json");
  // Port 0 would find a free port, so the refusal here can come from the data root alone.
  auto second = env.run({"clip", "serve", "--port", "0"});
  EXPECT_EQ(second.exit_code, 21);
  EXPECT_NE(second.err.find("已有一个收藏服务在跑（同一个数据根只能开一个）"), std::string::npos)
      << second.err;
  EXPECT_EQ(clip_serve_read_text(env.root() / "clip" / "service.json"), before);

  // Another data root asking for the same port gets no other port.
  VaroEnv other;
  // A new data root has no service yet, so just the port stands in the way. Moving to another port
  // without being asked would leave the caller connecting to the wrong program.
  auto taken = other.run({"clip", "serve", "--port", std::to_string(svc.port())});
  EXPECT_EQ(taken.exit_code, 20);
  EXPECT_NE(taken.err.find("端口 " + std::to_string(svc.port()) + " 被别的程序占着"), std::string::npos)
      << taken.err;
  // A start that failed must not leave a note pointing at a service that is not there.
  EXPECT_FALSE(fs::exists(other.root() / "clip" / "service.json"));

  const auto exit = svc.stop();
  EXPECT_EQ(exit.code, 0);
  // A first start has no table of earlier requests. That is the normal case and must not be
  // reported as an unreadable one.
  EXPECT_EQ(svc.err().find("幂等表读不懂"), std::string::npos) << svc.err();
  EXPECT_NE(svc.err().find("正在关闭（等手上的收藏存完）"), std::string::npos) << svc.err();
  // Removed on a clean stop, so the file's presence does not suggest a running service afterwards.
  EXPECT_FALSE(fs::exists(env.root() / "clip" / "service.json"));
}

// Sends one request per rule of the gate and checks the status and how much the answer gives away.
TEST(ClipServe, TheGateLetsOnlyTheExtensionOnThisComputerIn) {
  VaroEnv env;
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  // The nonce has the required form, 32 lowercase hex digits, so a case that leaves the body alone
  // cannot fail on it.
  const std::string hello = R"({"nonce":"0123456789abcdef0123456789abcdef"})";
  const std::string port = std::to_string(svc.port());
  struct Case {
    std::string name;
    Req req;
    int status;
    std::string code;  // empty: a bare answer
  };
  auto base = [&] {
    Req r;
    r.body = hello;
    return r;
  };
  // Changes one thing in a request that would pass, so the status can be put down to that change.
  auto with = [&](auto change) {
    Req r = base();
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"plain hello", base(), 200, ""},
      {"OPTIONS", with([](Req& r) { r.method = "OPTIONS"; }), 403, ""},
      {"PUT", with([](Req& r) { r.method = "PUT"; }), 405, ""},
      {"host without port", with([](Req& r) {
         // The port is part of the Host header whenever it is not the default one, so a Host
         // without it does not name this service.
         r.host = false;
         r.headers.push_back({"Host", "127.0.0.1"});
       }),
       403, ""},
      {"LOCALHOST", with([&](Req& r) {
         // Host names do not depend on case, so capitals are accepted as long as the port is
         // right.
         r.host = false;
         r.headers.push_back({"Host", "LOCALHOST:" + port});
       }),
       200, ""},
      {"ipv6 host", with([&](Req& r) {
         r.host = false;
         r.headers.push_back({"Host", "[::1]:" + port});
       }),
       403, ""},
      {"other port", with([](Req& r) {
         // The address is right and the port is not, so comparing the host name alone would let
         // this through.
         r.host = false;
         r.headers.push_back({"Host", "127.0.0.1:1"});
       }),
       403, ""},
      {"a web page's origin", with([](Req& r) {
         // A web page can send requests to loopback as well, but the browser states the page's own
         // origin, and that is what gives it away.
         r.origin = false;
         r.headers.push_back({"Origin", "https://evil.example"});
       }),
       403, ""},
      {"no origin", with([](Req& r) { r.origin = false; }), 403, ""},
      {"uppercase moz uuid", with([](Req& r) {
         // Browsers write origins in lower case, so a UUID with capitals is not taken for a
         // Firefox extension.
         r.origin = false;
         r.headers.push_back({"Origin", "moz-extension://0123ABCD-0000-0000-0000-000000000000"});
       }),
       403, ""},
      {"a Firefox installation", with([](Req& r) {
         // Firefox gives each installation its own UUID, so no fixed list can hold it. At this
         // stage the form of the origin is enough; the pairing is checked on signed requests.
         r.origin = false;
         r.headers.push_back({"Origin", "moz-extension://0123abcd-0000-4000-8000-000000000000"});
       }),
       200, ""},
      {"protocol 01", with([](Req& r) {
         // The version is read as a number, so "01" means 1.
         r.version = false;
         r.headers.push_back({"x-varo-clip", "01"});
       }),
       200, ""},
      {"protocol 0", with([](Req& r) {
         // A version below the service's own means that the extension has to be updated; the code
         // says which side is behind.
         r.version = false;
         r.headers.push_back({"x-varo-clip", "0"});
       }),
       426, "plugin_outdated"},
      {"protocol 2", with([](Req& r) {
         // The opposite case: the extension is newer, so it is the service that has to be updated.
         r.version = false;
         r.headers.push_back({"x-varo-clip", "2"});
       }),
       426, "service_outdated"},
      {"ten digits", with([](Req& r) {
         // The value is 1 again, as with "01", but ten digits are too many. It is refused as
         // malformed and not as an outdated version, hence 403 and not 426.
         r.version = false;
         r.headers.push_back({"x-varo-clip", "0000000001"});
       }),
       403, ""},
      {"no protocol", with([](Req& r) { r.version = false; }), 403, ""},
      {"no content type", with([](Req& r) { r.json_type = false; }), 415, ""},
      {"text body", with([](Req& r) {
         // Web pages can post text/plain across origins without a preflight request, while
         // application/json requires one.
         r.json_type = false;
         r.headers.push_back({"Content-Type", "text/plain"});
       }),
       415, ""},
      {"JSON with charset", with([](Req& r) {
         // Media types ignore case and may carry parameters, so this is still JSON.
         r.json_type = false;
         r.headers.push_back({"Content-Type", "Application/JSON; charset=utf-8"});
       }),
       200, ""},
      {"query", with([](Req& r) { r.target = "/clip/hello?x=1"; }), 403, ""},
      {"empty query", with([](Req& r) { r.target = "/clip/save?"; }), 403, ""},
      {"absolute target", with([&](Req& r) { r.target = "http://127.0.0.1:" + port + "/clip/hello"; }), 403,
       ""},
      {"unknown path", with([](Req& r) { r.target = "/clip/other"; }), 404, ""},
      {"uppercase nonce", with([](Req& r) { r.body = R"({"nonce":"0123456789ABCDEF0123456789ABCDEF"})"; }),
       400, "bad_request"},
      {"no nonce", with([](Req& r) { r.body = R"({"pairing_id":null})"; }), 400, "bad_request"},
  };
  for (const auto& c : cases) {
    const Reply got = svc.send(c.req);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    // A bare refusal must have an empty body, so a stranger learns nothing beyond the status. A
    // successful hello has a body and no code, and is left out of this check.
    if (c.code.empty() && c.status != 200) {
      EXPECT_EQ(got.body, "") << c.name;
    } else if (!c.code.empty()) {
      EXPECT_EQ(got.code(), c.code) << c.name << ": " << got.body;
    }
  }
  // The nonce is wrong in both length and case; the message states the rule for both.
  EXPECT_EQ(svc.send(with([](Req& r) { r.body = R"({"nonce":"ABCDEF"})"; })).data()["error"]["message"],
            "nonce 要是 32 位小写十六进制");
}

// With the proof the service shows the extension that it holds the pairing's key, without sending
// the key. An extension can so tell it from another program listening on the same port.
TEST(ClipServe, HelloProvesTheKeyOnlyToThePairedExtension) {
  VaroEnv env;
  const auto p = pair_chrome(env);
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  const std::string instance =
      json::parse(clip_serve_read_text(env.root() / "clip" / "service.json"))["instance"].get<std::string>();
  const std::string nonce = "00112233445566778899aabbccddeeff";
  // The nonce stays the same in all calls, so the answers differ by the pairing alone.
  auto hello = [&](std::optional<std::string> pairing, bool origin) {
    Req r;
    r.origin = origin;
    json b = {{"nonce", nonce}};
    if (pairing) b["pairing_id"] = *pairing;
    r.body = b.dump();
    return svc.send(r);
  };
  const Reply plain = hello(std::nullopt, true);
  ASSERT_EQ(plain.status, 200) << plain.body;
  // Compared as text: without a pairing id the proof is present and null, and the members are
  // sorted.
  EXPECT_EQ(plain.body, "{\"instance\":\"" + instance + "\",\"proof\":null,\"protocol\":1}");
  // An unknown pairing id gets the same null as no id at all, and not an error.
  EXPECT_TRUE(hello(std::string("00000000000000ff"), true).data()["proof"].is_null());
  const Reply proven = hello(p.id, true);
  ASSERT_EQ(proven.status, 200) << proven.body;
  // The store keeps the key as hex digits, and the proof is computed over the decoded bytes. The
  // instance is taken from service.json, so the proof also belongs to this run of the service.
  EXPECT_EQ(proven.data()["proof"], clip::hello_proof(*clip::hex_decode(p.key), nonce, instance));
  // The proof is bound to this nonce.
  EXPECT_NE(proven.data()["proof"],
            clip::hello_proof(*clip::hex_decode(p.key), std::string(32, '0'), instance));
}

// Starts from a request that is accepted and then alters one part of it at a time. With no library
// in this data root, a request that gets past the checks is answered with no_library, so that code
// here means the signature was accepted.
TEST(ClipServe, SignedRequestsAreCheckedAndNeverReplayed) {
  VaroEnv env;
  const auto p = pair_chrome(env);
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  const uint64_t now = now_secs();
  // The default argument is evaluated on each call, so requests get different ids unless a test
  // passes one to provoke a replay.
  auto folders = [&](uint64_t ts, std::string id = fresh_id()) {
    return signed_req(p, "GET", "/clip/folders", "", id, ts);
  };

  // Signed correctly: no library yet (not signed in), which is the endpoint's own answer.
  EXPECT_EQ(svc.send(folders(now)).code(), "no_library");

  struct Case {
    std::string name;
    Req req;
    int status;
    std::string code;
  };
  Req forged = folders(now);
  // The key has the right length and the wrong value, and everything else is signed as it should
  // be, so the key alone makes this fail.
  forged.headers.back().second = clip::request_signature(std::string(64, 'b'), "GET", "/clip/folders",
                                                         forged.headers[0].second, now, "");
  Req other_path = folders(now);
  // A valid signature with the right key, but for another path; it must not be usable on this one.
  other_path.headers.back().second =
      clip::request_signature(p.key, "GET", "/clip/save", other_path.headers[0].second, now, "");
  Req unsigned_ = folders(now);
  // Drops the signature, which signed_req puts last.
  unsigned_.headers.pop_back();
  Req unsigned_bare = unsigned_;
  // With an extension's origin, a missing signature gets a coded answer that the extension can act
  // on. Without an origin and a signature nothing speaks for the caller, so the refusal is bare.
  unsigned_bare.origin = false;
  Req short_sig = folders(now);
  short_sig.headers.back().second.pop_back();
  Req upper = folders(now);
  // Hex digits mean the same in either case, so this signature must still be accepted. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : upper.headers.back().second)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Req zeros = folders(now);
  zeros.headers[1].second = "000" + zeros.headers[1].second;  // signed as the digits of its value
  Req stranger = folders(now);
  // Well formed, but not in the store, so the answer is not_paired and not unsigned.
  stranger.headers[2].second = "00000000000000ff";
  Req bad_id = folders(now);
  bad_id.headers[0].second = std::string(32, 'A');
  const std::vector<Case> cases = {
      {"forged key", forged, 401, "bad_signature"},
      {"signed for another path", other_path, 401, "bad_signature"},
      {"63 hex digits", short_sig, 401, "bad_signature"},
      {"no signature", unsigned_, 401, "unsigned"},
      {"no signature, no origin", unsigned_bare, 403, ""},
      {"uppercase request id", bad_id, 401, "unsigned"},
      {"unknown pairing", stranger, 401, "not_paired"},
      {"three minutes old", folders(now - 180), 401, "stale"},
      {"three minutes ahead", folders(now + 180), 401, "stale"},
      {"uppercase signature", upper, 409, "no_library"},
      {"timestamp with zeros", zeros, 409, "no_library"},
  };
  for (const auto& c : cases) {
    const Reply got = svc.send(c.req);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    EXPECT_EQ(got.code(), c.code) << c.name << ": " << got.body;
  }

  // A save carries its body in the signature: another body is refused.
  const std::string body = save_body("https://example.org/a", kPage);
  Req tampered = signed_req(p, "POST", "/clip/save", body, fresh_id(), now);
  // The signature was made for the address ending in /a and is sent with the body for /b.
  tampered.body = save_body("https://example.org/b", kPage);
  EXPECT_EQ(svc.send(tampered).code(), "bad_signature");

  // One folder listing per request id.
  const std::string id = fresh_id();
  // The first use is accepted, even though it ends in an error of the endpoint; from then on the
  // id is spent.
  EXPECT_EQ(svc.send(folders(now, id)).code(), "no_library");
  EXPECT_EQ(svc.send(folders(now, id)).code(), "replayed");

  // A revoked pairing stops working at once.
  ASSERT_EQ(env.run({"clip", "unpair", p.id}).exit_code, 0);
  EXPECT_EQ(svc.send(folders(now_secs())).code(), "not_paired");
  // No key ever reaches the service's output.
  EXPECT_EQ((svc.out() + svc.err()).find(p.key), std::string::npos);
}

// Walks through a clip from choosing a folder to the saved document, and then through what must
// not save it again: a retry, a reused id and a restart of the service.
TEST(ClipServe, AClippedPageLandsInTheChosenFolderOnceWhateverTheRetries) {
  auto env = varo::testing::signed_in_env();
  const auto p = pair_chrome(env);
  // The library exists once something has been converted into it.
  env.write("seed.csv", "a,b\n1,2\n");
  auto seed = env.run({"seed.csv", "--json"});
  ASSERT_EQ(seed.exit_code, 0) << seed.err;
  const fs::path seeded = varo::testing::json_lines(seed.out)[0]["output"].get<std::string>();
  // Climbs from the converted document to the folder named docs; its parent is the library's root.
  // The path must contain such a folder, or the loop has no end.
  fs::path docs = seeded;
  while (docs.filename() != "docs") docs = docs.parent_path();
  const fs::path root = docs.parent_path();
  fs::create_directories(docs / "Reading" / "Ocean");
  // A document's own folder is no target.
  fs::create_directories(docs / "Reading" / "Note");
  // A folder holding a Markdown file of its own name belongs to that document, so Reading/Note
  // must be missing from the listing.
  std::ofstream(docs / "Reading" / "Note" / "Note.md") << "# Note\n";

  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  auto folders = [&] { return svc.send(signed_req(p, "GET", "/clip/folders", "", fresh_id(), now_secs())); };
  Reply listing = folders();
  ASSERT_EQ(listing.status, 200) << listing.body;
  // A folder's id follows from its path below docs, so the test can compute it and does not have
  // to read it from the listing first.
  const std::string ocean = clip::folder_id_of("Reading/Ocean");
  // Nested folders are listed flat, with their path as the name. The last folder is null because
  // nothing has been saved yet.
  EXPECT_EQ(listing.data(), json::parse(R"({"folders":[{"id":")" + clip::folder_id_of("Reading") +
                                        R"(","name":"Reading"},{"id":")" + ocean +
                                        R"(","name":"Reading/Ocean"}],"last":null})"))
      << listing.body;
  // The extension's folder listing arrives without an Origin, signed all the same.
  Req no_origin = signed_req(p, "GET", "/clip/folders", "", fresh_id(), now_secs());
  no_origin.origin = false;
  EXPECT_EQ(svc.send(no_origin).status, 200);

  const std::string url = "https://example.org/vents";
  const std::string body = save_body(url, kPage, ocean);
  const std::string id = fresh_id();
  const Reply saved = svc.send(signed_req(p, "POST", "/clip/save", body, id, now_secs()));
  ASSERT_EQ(saved.status, 200) << saved.body << svc.err();
  const json answer = saved.data();
  ASSERT_TRUE(answer["key"].is_string()) << saved.body;
  const std::string path = answer["path"].get<std::string>();
  // The path is relative to the library's root and uses the folder that the id stood for.
  EXPECT_EQ(path.rfind("docs/Reading/Ocean/", 0), 0u) << path;
  EXPECT_EQ(answer["title"], "Deep sea vents");
  // Notices are left out when there is nothing to report, and not sent empty.
  EXPECT_FALSE(answer.contains("images_notice"));
  EXPECT_FALSE(answer.contains("full_text_notice"));
  // The members come in their fixed order.
  EXPECT_EQ(saved.body.rfind("{\"path\":", 0), 0u) << saved.body;
  const std::string md = clip_serve_read_text(root / path);
  EXPECT_NE(md.find("source_url: \"" + url + "\""), std::string::npos) << md;
  EXPECT_NE(md.find("Chemosynthesis feeds tube worms"), std::string::npos) << md;
  const json item = json::parse(clip_serve_read_text((root / path).parent_path() / "item.json"));
  // The key in the answer is the id in the item's own record, so the extension can refer to the
  // item later.
  EXPECT_EQ(item["id"], answer["key"]);
  EXPECT_EQ(item["type"], answer["type"]);

  // The same request again: the same answer, no second save.
  const Reply again = svc.send(signed_req(p, "POST", "/clip/save", body, id, now_secs()));
  // Sent with the same id and body, as an extension does when it lost the first answer. The reply
  // comes from the record and is the same down to the byte.
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, saved.body);
  // One added blank makes it a different body. Returning the recorded answer would claim that a
  // page was saved which was not.
  const Reply reused =
      svc.send(signed_req(p, "POST", "/clip/save", save_body(url, kPage + " "), id, now_secs()));
  EXPECT_EQ(reused.status, 409);
  EXPECT_EQ(reused.code(), "request_id_reused");
  size_t bodies = 0;
  for (const auto& e : fs::recursive_directory_iterator(docs / "Reading" / "Ocean"))
    if (e.path().extension() == ".md") ++bodies;
  // Counts the files on disk, so a second save would show even if the answers hid it.
  EXPECT_EQ(bodies, 1u);

  // The folder is remembered for the next listing.
  EXPECT_EQ(folders().data()["last"], ocean);
  // Stored as a path under the library's root, so each library has its own last folder.
  EXPECT_EQ(json::parse(clip_serve_read_text(env.root() / "clip" / "last_folder.json")),
            json({{root.string(), "Reading/Ocean"}}));

  // An unknown folder and a page without content are refused with their own codes.
  const Reply gone = svc.send(
      signed_req(p, "POST", "/clip/save", save_body(url, kPage, "0000000000000000"), fresh_id(), now_secs()));
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.code(), "folder_unknown");
  const Reply empty = svc.send(signed_req(
      p, "POST", "/clip/save", save_body("https://example.org/empty", "<html><body></body></html>"),
      fresh_id(), now_secs()));
  // The page has no content to keep, which the extension can explain through the code.
  EXPECT_EQ(empty.status, 422) << empty.body;
  EXPECT_EQ(empty.code(), "page_empty") << empty.body;
  const Reply ftp = svc.send(
      signed_req(p, "POST", "/clip/save", save_body("ftp://example.org/x", kPage), fresh_id(), now_secs()));
  // For a failure without words of its own, the extension gets a general sentence that points to
  // the log.
  EXPECT_EQ(ftp.status, 422) << ftp.body;
  EXPECT_EQ(ftp.data()["error"]["message"], "这一页没收成，详情见 varo 的日志");
  // A shared AI conversation is refused before any conversion, with its reason.
  const Reply share =
      svc.send(signed_req(p, "POST", "/clip/save", save_body("https://chatgpt.com/share/6761-abcd", kPage),
                          fresh_id(), now_secs()));
  EXPECT_EQ(share.status, 422) << share.body;
  EXPECT_EQ(share.code(), "page_unsupported") << share.body;
  EXPECT_EQ(share.data()["error"]["message"].get<std::string>().rfind("这是 AI 对话的分享页", 0), 0u)
      << share.body;

  // Every save that began has ended, one at a time. The end of the last one
  // is written after its reply goes out, so it may still be on its way.
  auto ends = [&] {
    // The comparison gives a bool, which adds 1 for each line of that type.
    size_t n = 0;
    for (const auto& e : svc.events()) n += e["type"] == "save_end";
    return n;
  };
  // Seven saves were posted. Two of them reused an id and began nothing, which leaves five to wait
  // for, the refused ones included.
  EXPECT_TRUE(clip_serve_wait_until([&] { return ends() >= 5; })) << svc.out();
  std::vector<std::pair<std::string, uint64_t>> seen;
  // A missing count would show up as 99, which cannot be mistaken for the 0 or 1 expected. The
  // strict alternation proves that no two saves overlapped.
  for (const auto& e : svc.events())
    if (e["type"] != "ready") seen.emplace_back(e["type"].get<std::string>(), e.value("saving", 99));
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"save_begin", 1}, {"save_end", 0},   {"save_begin", 1}, {"save_end", 0},   {"save_begin", 1},
      {"save_end", 0},   {"save_begin", 1}, {"save_end", 0},   {"save_begin", 1}, {"save_end", 0}};
  EXPECT_EQ(seen, expected) << svc.out();

  // A folder whose name reads like an option is still just a folder.
  fs::create_directories(docs / "-o");
  const Reply dashed = svc.send(signed_req(
      p, "POST", "/clip/save", save_body("https://example.org/dash", kPage, clip::folder_id_of("-o")),
      fresh_id(), now_secs()));
  ASSERT_EQ(dashed.status, 200) << dashed.body << svc.err();
  EXPECT_EQ(dashed.data()["path"].get<std::string>().rfind("docs/-o/", 0), 0u) << dashed.body;

  // After a restart the request id is still known.
  ASSERT_EQ(svc.stop().code, 0);
  // Started after the first service has ended, since a data root takes one at a time. The answers
  // below must therefore come from what was written to disk.
  Service next(env);
  ASSERT_TRUE(next.ready()) << next.err();
  EXPECT_EQ(next.send(signed_req(p, "POST", "/clip/save", body, id, now_secs())).body, saved.body);
  EXPECT_EQ(
      next.send(signed_req(p, "POST", "/clip/save", save_body(url, kPage + " "), id, now_secs())).code(),
      "request_id_reused");
  // A save stamps the pairing's last use.
  const auto store = clip::paired_load(env.root() / "clip");
  ASSERT_EQ(store.browsers.size(), 1u);
  // The pairing was made without a last use, so a value here can only come from the signed
  // requests.
  EXPECT_TRUE(store.browsers[0].last_used.has_value());
}

// The library finds the work by its DOI, so a clip from another address must return the first
// item's path and key.
TEST(ClipServe, APageOfAWorkTheLibraryHoldsIsSavedOnce) {
  auto env = varo::testing::signed_in_env();
  const auto p = pair_chrome(env);
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  // Puts a head with a DOI in front of the body of kPage.
  const std::string page =
      "<html><head><title>Vent paper</title><meta name=\"citation_doi\" content=\"10.1000/vent.7\"></head>" +
      kPage.substr(kPage.find("<body>"));
  auto save = [&](const std::string& url) {
    return svc.send(signed_req(p, "POST", "/clip/save", save_body(url, page), fresh_id(), now_secs()));
  };
  const Reply first = save("https://journal.invalid/vent");
  ASSERT_EQ(first.status, 200) << first.body << svc.err();
  // Found by its DOI at another address: the same item, updated.
  const Reply second = save("https://mirror.invalid/vent");
  ASSERT_EQ(second.status, 200) << second.body << svc.err();
  EXPECT_EQ(second.data()["path"], first.data()["path"]);
  EXPECT_EQ(second.data()["key"], first.data()["key"]);

  // Edited since: refused in the extension's words.
  fs::path docs = env.home() / "varo";
  // Finds the document by searching the library, as there should be one. An empty path means that
  // there was none, and the assertion after it stops the test.
  const fs::path body = [&] {
    for (const auto& e : fs::recursive_directory_iterator(docs))
      if (e.path().extension() == ".md") return e.path();
    return fs::path();
  }();
  ASSERT_FALSE(body.empty());
  // The edit is made while the service is running, so the next save has to look at the file on
  // disk and cannot rely on what it wrote earlier.
  std::ofstream(body, std::ios::app) << "\nMy own note.\n";
  const Reply kept = save("https://third.invalid/vent");
  EXPECT_EQ(kept.status, 422) << kept.body;
  EXPECT_EQ(kept.code(), "kept_your_edits") << kept.body;
  // The command line names the file in this case; the extension gets a shorter sentence without a
  // path.
  EXPECT_EQ(kept.data()["error"]["message"], "库里已有这一篇，你改过，没有覆盖") << kept.body;
  size_t bodies = 0;
  for (const auto& e : fs::recursive_directory_iterator(docs)) bodies += e.path().extension() == ".md";
  EXPECT_EQ(bodies, 1u);
}

// The origin of a Firefox extension is not known when it is paired, so the claim stores none. The
// first request signed with the right key fills it in, and from then on the pairing holds for that
// origin alone.
TEST(ClipServe, AFirefoxPairingTakesTheOriginOfItsFirstSignedRequest) {
  VaroEnv env;
  const fs::path dir = env.root() / "clip";
  fs::create_directories(dir);
  const auto p = *clip::pairing_claim(
      dir, now_secs(), {"firefox:" + clip::firefox_addon_id(), "", "firefox", "native-host", 1});
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  const std::string mine = "moz-extension://0123abcd-0000-4000-8000-000000000001";
  const std::string other = "moz-extension://0123abcd-0000-4000-8000-000000000002";
  // Signed with the same key each time, so the answers can differ by the origin alone.
  auto folders = [&](const std::string& origin) {
    Req r = signed_req(p, "GET", "/clip/folders", "", fresh_id(), now_secs());
    r.origin = false;
    r.headers.push_back({"Origin", origin});
    return svc.send(r);
  };
  EXPECT_EQ(folders(mine).code(), "no_library");
  EXPECT_EQ(clip::paired_load(dir).browsers.at(0).origin, mine);
  // The key is right and the origin is not. The last request shows that the refused one did not
  // take over the pairing.
  EXPECT_EQ(folders(other).code(), "not_paired");
  EXPECT_EQ(folders(mine).code(), "no_library");
}

// Checks two limits: the number of save requests per minute, and the size that a request declares.
TEST(ClipServe, SavesAreLimitedPerPairingAndBySize) {
  VaroEnv env;
  const auto p = pair_chrome(env);
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  // Refused bodies still count: thirty a minute, then a pause.
  for (int i = 0; i < 30; ++i) {
    // An array is valid JSON but not a save, so each request is refused quickly and still counted.
    // The 31 requests have to fit into one minute for the last to be refused.
    const Reply r = svc.send(signed_req(p, "POST", "/clip/save", "[]", fresh_id(), now_secs()));
    ASSERT_EQ(r.code(), "bad_request") << i << r.body;
  }
  const Reply limited = svc.send(signed_req(p, "POST", "/clip/save", "[]", fresh_id(), now_secs()));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.code(), "rate_limited");

  // A declared length over the limit is refused before any body is read.
  Req huge = signed_req(p, "POST", "/clip/save", "", fresh_id(), now_secs());
  // Written by hand because Service::send declares the true length of its body. This one declares
  // one byte more than the limit and sends none, so a service that waited for the body would not
  // answer.
  std::string text = "POST /clip/save HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) +
                     "\r\nOrigin: " + chrome_origin() +
                     "\r\nx-varo-clip: 1\r\nContent-Type: application/json\r\n";
  for (const auto& [k, v] : huge.headers) text += k + ": " + v + "\r\n";
  text += "Content-Length: " + std::to_string(clip::kSaveBodyLimit + 1) + "\r\n\r\n";
  net::io_context io;
  tcp::socket s(io);
  s.connect({net::ip::make_address("127.0.0.1"), svc.port()});
  net::write(s, net::buffer(text));
  std::string data;
  boost::system::error_code ec;
  char buf[4096];
  // The request does not ask for the connection to be closed, so the loop ends when the service
  // closes it after refusing.
  for (;;) {
    const size_t got = s.read_some(net::buffer(buf), ec);
    data.append(buf, got);
    if (ec) break;
  }
  EXPECT_EQ(data.substr(0, 12), "HTTP/1.1 413") << data;
  EXPECT_NE(data.find("\"too_large\""), std::string::npos) << data;
}

// A list page can be handed to the desktop instead of being saved, provided that the extension
// says it accepts this.
TEST(ClipServe, AListPageGoesToTheDesktopOnlyWhenItRunsThere) {
  auto env = varo::testing::signed_in_env();
  const auto p = pair_chrome(env);
  // The service is given a desktop version in its environment, as it would have when the desktop
  // starts it.
  Service svc(env, 0, {{"ORAV_DESKTOP_VERSION", "1.2.6"}});
  ASSERT_TRUE(svc.ready()) << svc.err();
  const std::string list = "https://www.douban.com/doulist/123456/";
  json b = {{"url", list}, {"html", kPage}, {"accepts", {"list_page"}}};
  const Reply handed = svc.send(signed_req(p, "POST", "/clip/save", b.dump(), fresh_id(), now_secs()));
  // Not a success status, because nothing was saved; the code tells the extension that the desktop
  // takes over.
  EXPECT_EQ(handed.status, 409) << handed.body;
  EXPECT_EQ(handed.code(), "list_page");
  // The hand-over has two parts, a file with the address and an output line that announces it.
  // Both carry the same time, so the reader can tell that they belong together.
  const json note = json::parse(clip_serve_read_text(env.root() / "clip" / "list_page.json"));
  EXPECT_EQ(note["url"], list);
  ASSERT_TRUE(clip_serve_wait_until([&] { return svc.out().find("\"list_page\"") != std::string::npos; }));
  const json line = svc.events().back();
  EXPECT_EQ(line["type"], "list_page");
  EXPECT_EQ(line["at"], note["at"]);
  // Without the extension offering to hand lists over, the list is saved as the page it is.
  b["accepts"] = json::array();
  // The same address and page as before, with an empty list of accepted answers, so that list
  // alone makes the difference.
  const Reply page = svc.send(signed_req(p, "POST", "/clip/save", b.dump(), fresh_id(), now_secs()));
  EXPECT_EQ(page.status, 200) << page.body << svc.err();
  EXPECT_EQ(page.data()["title"], "Deep sea vents");
}

// A save held up by its picture: the duplicate waits for it, another page
// queues behind it, and an interrupt lets it finish before the service ends.
TEST(ClipServe, SavesInFlightAreWaitedForAndFinishedAtShutdown) {
  auto env = varo::testing::signed_in_env();
  // The picture comes from a stub on loopback, which the service would not otherwise be sure to
  // fetch.
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  const auto p = pair_chrome(env);
  env.write("seed.csv", "a,b\n1,2\n");
  ASSERT_EQ(env.run({"seed.csv"}).exit_code, 0);

  std::mutex mu;
  std::condition_variable cv;
  bool released = false, asked = false;
  // Reports that the picture was asked for and then holds the reply back until the test releases
  // it. The save that needs the picture stays in progress for as long.
  varo::testing::HttpStub pictures([&](const varo::testing::StubRequest&) {
    std::unique_lock lk(mu);
    asked = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
    return varo::testing::StubResponse{
        200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\r\n\x1a\n", 8)};
  });
  auto release = [&] {
    std::lock_guard lk(mu);
    released = true;
    cv.notify_all();
  };
  // A failed assertion leaves the test at once. The destructor then lets the waiting handler go,
  // and does so before the stub, which was declared earlier, is destroyed.
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } release_at_end{release};

  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  std::string slow_page = kPage;
  // Inserted inside the article, so the picture belongs to the content and is fetched with it.
  slow_page.insert(slow_page.find("</article>"),
                   "<p><img src=\"" + pictures.base_url() + "/vent.png\" alt=\"vent\"></p>");
  const std::string body = save_body("https://example.org/slow", slow_page);
  const std::string id = fresh_id();
  Reply first, duplicate, other;
  // Each send blocks until its reply arrives, so requests that overlap need threads of their own.
  std::thread a([&] { first = svc.send(signed_req(p, "POST", "/clip/save", body, id, now_secs())); });
  {
    std::unique_lock lk(mu);
    // Once the picture is asked for, the first save is certainly under way. The other two requests
    // start after that, so neither can get ahead of it.
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return asked; })) << svc.err();
  }
  std::thread b([&] { duplicate = svc.send(signed_req(p, "POST", "/clip/save", body, id, now_secs())); });
  std::thread c([&] {
    other = svc.send(signed_req(p, "POST", "/clip/save", save_body("https://example.org/other", kPage),
                                fresh_id(), now_secs()));
  });
  // The number on a begin line counts the saves in hand, the queued one included: 1 for the slow
  // page, then 2 for the other page.
  auto begins = [&] {
    std::vector<uint64_t> out;
    for (const auto& e : svc.events())
      if (e["type"] == "save_begin") out.push_back(e["saving"].get<uint64_t>());
    return out;
  };
  ASSERT_TRUE(clip_serve_wait_until([&] { return begins() == std::vector<uint64_t>{1, 2}; })) << svc.out();
  // The duplicate may reach the service after the other page: it is held
  // only once the service says it waits for the save in hand.
  ASSERT_TRUE(clip_serve_wait_until([&] {
    // The wait line names the request id, which ties it to the duplicate and not to the other
    // page.
    for (const auto& e : svc.events())
      if (e["type"] == "save_wait" && e["request_id"] == id) return true;
    return false;
  })) << svc.out();
  // Ctrl+C now: the service stops taking requests but finishes what it holds.
  ::kill(svc.pid(), SIGINT);
  // The picture is released after the service has announced its shutdown, so all three answers are
  // given while it is closing.
  ASSERT_TRUE(clip_serve_wait_until([&] { return svc.err().find("正在关闭") != std::string::npos; }))
      << svc.err();
  release();
  // The threads write the replies through references, so they have to be joined before the replies
  // are read.
  a.join();
  b.join();
  c.join();
  ASSERT_EQ(first.status, 200) << first.body << svc.err();
  // The duplicate receives the answer of the save that it waited for, down to the byte.
  EXPECT_EQ(duplicate.body, first.body);
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_NE(other.data()["path"], first.data()["path"]);
  // Waits without sending another signal: the service has to end by itself once its saves are
  // done.
  EXPECT_EQ(svc.finish().code, 0) << svc.err();
  EXPECT_EQ(begins(), (std::vector<uint64_t>{1, 2})) << "the duplicate saved nothing";
  std::vector<uint64_t> ends;
  for (const auto& e : svc.events())
    if (e["type"] == "save_end") ends.push_back(e["saving"].get<uint64_t>());
  // One save is left when the first ends and none after the second.
  EXPECT_EQ(ends, (std::vector<uint64_t>{1, 0}));
  EXPECT_FALSE(fs::exists(env.root() / "clip" / "service.json"));
}

// The table here is cut off in the middle. Losing it costs the memory of earlier requests, so the
// service reports it and starts anyway, unlike an unreadable pairing store, on which the listing
// fails.
TEST(ClipServe, AnUnreadableRequestTableIsReplacedByAnEmptyOne) {
  VaroEnv env;
  fs::create_directories(env.root() / "clip");
  std::ofstream(env.root() / "clip" / "requests.json") << "{\"records\": [";
  Service svc(env);
  ASSERT_TRUE(svc.ready()) << svc.err();
  // The text between the two checked parts contains the path and the details of the error, so it
  // is not compared.
  EXPECT_NE(svc.err().find("收藏服务的幂等表读不懂（读不懂 "), std::string::npos) << svc.err();
  EXPECT_NE(svc.err().find("），从空表开始"), std::string::npos) << svc.err();
}

// The abstract page of an arXiv paper as the browser shows it.
std::string arxiv_abstract_page(const std::string& id) {
  // The abstract contains "simple diffusion model", which is looked for when no more than the
  // abstract could be saved.
  return "<html><head><title>[" + id +
         "] Tidal Mixing in Shallow Rock Pools</title>"
         "<meta name=\"citation_title\" content=\"Tidal Mixing in Shallow Rock Pools\"></head><body>"
         "<div id=\"abs\"><h1 class=\"title\">Tidal Mixing in Shallow Rock Pools</h1><blockquote "
         "class=\"abstract\">"
         "We measure how the water of shallow rock pools mixes between two tides and show that a simple "
         "diffusion model with a wind-driven term explains most of the observed temperature spread."
         "</blockquote></div></body></html>";
}

// Saves one paper for each form in which its text can be had: an HTML version, a readable PDF and
// a scan. The scanned one is then saved again while arXiv offers less, and later more, than
// before.
TEST(ClipServe, AnArxivPaperIsSavedWithItsFullTextAndItsPdf) {
  const fs::path data = varo::testing::source_dir() / "core/clip/testdata";
  const std::string latexml = platform::read_file(data / "tidal-paper.html");
  const std::string pdf = platform::read_file(data / "tidal-paper.pdf");
  const std::string scan = platform::read_file(data / "scanned-paper.pdf");
  // The arXiv site on loopback: per paper, an HTML version or none, and a PDF or none.
  std::mutex mu;
  // Maps a paper's id to its HTML version and its PDF. Either may be absent, and the stub then
  // answers 404 for it.
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> papers;
  const std::string figure = platform::read_file(data / "pool-temperature.png");
  varo::testing::HttpStub arxiv([&](const varo::testing::StubRequest& r) {
    if (r.target == "/html/2401.01234v1/pool-temperature.png")
      return varo::testing::StubResponse{200, {{"Content-Type", "image/png"}}, figure};
    // The stub answers while the test changes the map between saves, so both sides take the lock.
    std::lock_guard lk(mu);
    for (const auto& [id, paper] : papers) {
      if (r.target == "/html/" + id && paper.first)
        return varo::testing::StubResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, *paper.first};
      if (r.target == "/pdf/" + id && paper.second)
        return varo::testing::StubResponse{200, {{"Content-Type", "application/pdf"}}, *paper.second};
    }
    return varo::testing::StubResponse::text("not found", 404);
  });
  auto env = varo::testing::signed_in_env();
  const auto p = pair_chrome(env);
  Service svc(env, 0,
              {{"ORAV_ARXIV_URL", arxiv.base_url()},
               {"ORAV_ALLOW_LOOPBACK_FETCH", "1"},
               {"PDFIUM_LIB_PATH", varo::testing::varo_program().parent_path().string()}});
  ASSERT_TRUE(svc.ready()) << svc.err();
  auto save = [&](const std::string& id) {
    return svc.send(signed_req(p, "POST", "/clip/save",
                               save_body("https://arxiv.org/abs/" + id, arxiv_abstract_page(id)), fresh_id(),
                               now_secs()));
  };
  const fs::path library = env.home() / "varo" / "vault001";
  auto item_of = [&](const Reply& r) {
    // Answers give paths relative to the library, and the item's record lies in the same folder as
    // the document.
    const fs::path body = library / r.data()["path"].get<std::string>();
    return json::parse(platform::read_file(body.parent_path() / "item.json"));
  };
  auto kept_pdfs = [&](const Reply& r) {
    std::vector<std::string> out;
    const fs::path folder = library / "originals" / r.data()["key"].get<std::string>();
    // With an error code the iterator does not throw on a missing folder but gives an empty range,
    // so a paper without a kept PDF yields an empty list.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(platform::read_file(e.path()));
    return out;
  };

  struct Case {
    std::string name, id;
    std::optional<std::string> html, pdf;
    std::string notice;
    std::vector<std::string> in_text;
    std::optional<std::string> missing;  // the item's marker reason
  };
  // The HTML version is preferred when there is one, as its formulas show. Without it the text is
  // taken from the PDF, and with a scan the abstract remains. The PDF is kept in all three cases.
  const std::vector<Case> cases = {
      {"the HTML version",
       "2401.01234v1",
       latexml,
       pdf,
       "论文全文与 PDF 都存好了",
       {"## 3 Model", "$T(z,t)$", "$$\\frac{\\partial T}{\\partial t}"},
       std::nullopt},
      {"no HTML version: the PDF's text",
       "2401.05678",
       std::nullopt,
       pdf,
       "论文全文与 PDF 一起存好了",
       {"Forty pools over one season show", "Limitations"},
       std::nullopt},
      {"a scanned PDF",
       "2401.09999",
       std::nullopt,
       scan,
       "这篇论文的 PDF 读不出文字（可能是扫描版），只存到了摘要",
       {"simple diffusion model"},
       "scanned"},
  };
  for (const auto& c : cases) {
    {
      // The lock is given up before the save. The service fetches from the stub during the save,
      // and the handler needs the same lock, so holding it would block both.
      std::lock_guard lk(mu);
      papers[c.id] = {c.html, c.pdf};
    }
    const Reply r = save(c.id);
    ASSERT_EQ(r.status, 200) << c.name << ": " << r.body << svc.err();
    EXPECT_EQ(r.data().value("full_text_notice", ""), c.notice) << c.name << ": " << r.body;
    const std::string md = platform::read_file(library / r.data()["path"].get<std::string>());
    for (const auto& t : c.in_text)
      EXPECT_NE(md.find(t), std::string::npos) << c.name << ": " << t << "\n" << md;
    EXPECT_FALSE(r.data().contains("images_notice")) << c.name << ": " << r.body;
    // The paper's figure (from the HTML version, or out of the PDF) lies beside the document.
    if (!c.missing) {
      // Looks for the first link into the images folder. Adding 2 skips the characters "](", so
      // for "](images/a.png)" the target is "images/a.png".
      const auto link = md.find("](images/");
      ASSERT_NE(link, std::string::npos) << c.name << "\n" << md;
      const std::string target = md.substr(link + 2, md.find(')', link) - link - 2);
      const fs::path picture = (library / r.data()["path"].get<std::string>()).parent_path() / target;
      EXPECT_TRUE(fs::is_regular_file(picture)) << c.name << ": " << picture;
      // A figure from the HTML version must have the very bytes that the stub served. One taken
      // out of a PDF is encoded by the program, so its presence has to do.
      if (c.html) {
        EXPECT_EQ(platform::read_file(picture), figure) << c.name;
      }
    }
    // The page's own front matter stays: it is the clipped page's document.
    EXPECT_NE(md.find("source_url: \"https://arxiv.org/abs/" + c.id + "\""), std::string::npos) << md;
    // The paper's own PDF, once (compared whole, reported by count).
    const auto pdfs = kept_pdfs(r);
    EXPECT_EQ(pdfs.size(), 1u) << c.name;
    EXPECT_TRUE(pdfs.size() == 1 && pdfs[0] == *c.pdf) << c.name;
    const json item = item_of(r);
    // The marker records why the text is missing and that the PDF was kept all the same. A paper
    // with its text must not carry it.
    if (c.missing) {
      ASSERT_TRUE(item.contains("full_text_missing")) << c.name << ": " << item.dump();
      EXPECT_EQ(item["full_text_missing"]["reason"], *c.missing);
      EXPECT_EQ(item["full_text_missing"]["pdf_kept"], true);
      EXPECT_TRUE(item["full_text_missing"]["at"].is_string());
    } else {
      EXPECT_FALSE(item.contains("full_text_missing")) << c.name << ": " << item.dump();
    }
  }
  std::vector<varo::testing::StubRequest> asked;
  // The figure's path begins with the paper's path, so the exact comparison leaves the requests
  // for the page itself.
  for (const auto& q : arxiv.requests_of("GET", "/html/2401.01234v1"))
    if (q.target == "/html/2401.01234v1") asked.push_back(q);
  // One request means that the HTML version was fetched once for the save and not again for its
  // figure.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].headers.at("accept").find("text/html"), std::string::npos);

  // arXiv has nothing this time: the copy in the library is left as it was.
  const Reply scanned = save("2401.09999");
  const fs::path scanned_body = library / scanned.data()["path"].get<std::string>();
  {
    std::lock_guard lk(mu);
    // Both forms are gone, so this save could offer no more than the clipped page.
    papers["2401.09999"] = {std::nullopt, std::nullopt};
  }
  const std::string before = platform::read_file(scanned_body);
  const Reply kept = save("2401.09999");
  // Still a success: the paper is in the library, and the notice says that this attempt changed
  // nothing.
  ASSERT_EQ(kept.status, 200) << kept.body << svc.err();
  EXPECT_EQ(kept.data()["path"], scanned.data()["path"]);
  EXPECT_EQ(kept.data().value("full_text_notice", ""), "这次没取到全文，库里原来那份没有改动");
  EXPECT_EQ(platform::read_file(scanned_body), before);

  // Later its text arrives: the same item takes it and loses the marker.
  {
    std::lock_guard lk(mu);
    papers["2401.09999"] = {std::nullopt, pdf};
  }
  const Reply full = save("2401.09999");
  ASSERT_EQ(full.status, 200) << full.body << svc.err();
  // The path and key are those of the scanned copy, so the text went into the existing item and
  // did not create a second one.
  EXPECT_EQ(full.data()["path"], scanned.data()["path"]);
  EXPECT_EQ(full.data()["key"], scanned.data()["key"]);
  EXPECT_EQ(full.data().value("full_text_notice", ""), "论文全文与 PDF 一起存好了");
  EXPECT_NE(platform::read_file(scanned_body).find("Forty pools over one season show"), std::string::npos);
  // The marker has to go together with the gap it described, or the item would still be shown as
  // incomplete.
  EXPECT_FALSE(item_of(full).contains("full_text_missing"));

  // A page of the arXiv site that is no paper gets no notice and no fetch.
  const size_t requests = arxiv.requests().size();
  const Reply listing = svc.send(signed_req(p, "POST", "/clip/save",
                                            save_body("https://arxiv.org/list/physics.ao-ph/recent", kPage),
                                            fresh_id(), now_secs()));
  ASSERT_EQ(listing.status, 200) << listing.body << svc.err();
  EXPECT_FALSE(listing.data().contains("full_text_notice")) << listing.body;
  EXPECT_EQ(arxiv.requests().size(), requests);
}

}  // namespace
