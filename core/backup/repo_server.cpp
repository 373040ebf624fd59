/*
 * Serves restic's REST storage protocol on the loopback interface and turns requests for
 * repository files into calls to the cloud. One thread accepts, and each connection has a thread
 * of its own that runs serve and answer, which pass the work to list, read, write or remove; lock
 * files are answered from memory. An upload takes three steps (credential, bytes, commit), and a
 * download uses a signed address that is fetched in batches and cached. One mutex guards the
 * connections, locks and last results, another the caches; neither is held during a cloud request.
 * Stopping must join the threads before the shared state goes away.
 */
#include "core/backup/repo_server.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/backup/backup_client.h"
#include "core/backup/backup_error.h"
#include "core/text/base64.h"
#include "libs/platform/random.h"

namespace varo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Each byte gives two digits, so 8 bytes make a 16-digit user and 24 bytes a 48-digit password.
// Hex digits need no escaping in the repository address.
std::string random_hex(size_t n) {
  std::string bytes(n, '\0');
  platform::random_bytes(bytes.data(), n);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += digits[c >> 4], out += digits[c & 15];
  return out;
}

// True for exactly 64 lower-case hex digits, the written form of a SHA-256 id; upper-case digits
// are refused, so a file has only one spelling.
bool hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// The kinds that live in the cloud. Locks are missing because answer handles them before it looks
// here; a kind outside this set gets 404.
const std::set<std::string>& cloud_kinds() {
  static const std::set<std::string> k = {"config", "index", "keys", "snapshots", "data"};
  return k;
}

// Thrown by address when the cloud signs nothing for a name. It is not an Error, so answer can
// give 404 for it where an Error gives 500.
struct NotFound {};

}  // namespace

// The state shared by the accepting thread, the connection threads and the owner. The client is
// held by reference, so it must outlive the server, and connection threads may call it at the same
// time.
struct RepoServer::Impl {
  BackupClient& client;
  int64_t generation;
  std::string user, password;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int port = 0;
  std::thread accept_thread;
  // Guards the connection lists, the stop flag, the locks, the last error and the written
  // snapshot.
  std::mutex mu;
  std::vector<std::thread> connections;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  bool stopping = false;
  // Locks exclude engines working on this repository through this server;
  // runs of other computers are kept apart by the cloud's run sessions and
  // maintenance lease, so locks never travel to the cloud.
  std::map<std::string, std::string> locks;
  // Guards the three caches below. It is released before each cloud request, so a slow answer does
  // not hold up connections that find their address in the cache.
  std::mutex cache_mu;
  // Signed download addresses by kind and name, kept until storage refuses one and read asks for a
  // fresh one.
  std::map<std::pair<std::string, std::string>, std::string> addresses;
  // The names from the latest listing of each kind, from which address fills its batches.
  std::map<std::string, std::vector<std::string>> listed;
  // Unset lets every key through; a set but empty list hides them all.
  std::optional<std::vector<std::string>> key_filter;

  Impl(BackupClient& c, int64_t g) : client(c), generation(g) {
    user = random_hex(8);
    password = random_hex(24);
    // Port 0 lets the system choose a free port, which can be read back only after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Started last: the loop and its handlers use the acceptor and the other members at once.
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*sock, ec);
      // Held over both the stop check and the registration, so a connection accepted after the
      // stop flag is set gets no thread.
      std::lock_guard lk(mu);
      if (stopping || ec) return;
      sockets.push_back(sock);
      // The thread's copy of the pointer keeps the socket alive while it is served; the copy in
      // the list lets stop shut it down.
      connections.emplace_back([this, sock] { serve(*sock); });
    }
  }

  bool authorized(const http::request<http::string_body>& req) {
    auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    const std::string want = "Basic " + base64_encode(user + ":" + password);
    const std::string got(it->value());
    if (got.size() != want.size()) return false;
    // Every byte compared whatever the first difference: the time says nothing of the credential.
    unsigned char diff = 0;
    for (size_t i = 0; i < got.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ want[i]);
    return diff == 0;
  }

  // Asks the cloud for all files of one kind and checks every entry it passes on; one bad entry
  // fails the whole listing, so the engine never works from a partial one.
  std::vector<std::pair<std::string, uint64_t>> list(const std::string& dir) {
    json answer = client.request("GET", "/v1/me/backup/objects?type=" + dir);
    if (!answer.contains("objects") || !answer["objects"].is_array())
      throw Error("云端没回 objects").wrap("列云端的文件");
    std::vector<std::pair<std::string, uint64_t>> out;
    std::vector<std::string> names;
    std::optional<std::vector<std::string>> filter;
    {
      // The filter is copied under the lock, as another thread may replace it while the entries
      // are walked.
      std::lock_guard lk(cache_mu);
      if (dir == "keys") filter = key_filter;
    }
    for (const auto& o : answer["objects"]) {
      if (!o.contains("name") || !o["name"].is_string()) throw Error("缺 name").wrap("列云端的文件");
      if (!o.contains("size") || !o["size"].is_number_unsigned()) throw Error("缺 size").wrap("列云端的文件");
      const std::string name = o["name"];
      const uint64_t size = o["size"];
      // Skipped before the name is recorded, so a hidden key shows in neither the listing, a HEAD
      // answer, nor the batches of address.
      if (filter && std::find(filter->begin(), filter->end(), name) == filter->end()) continue;
      if (dir != "config" && !hex64(name)) throw Error("云端的文件名读不懂：" + name).wrap("列云端的文件");
      // The limit is 4,294,967,296 bytes, the same figure serve sets for a request body.
      if (size >= (uint64_t(1) << 32)) throw Error("云端的文件大得离谱：" + name).wrap("列云端的文件");
      out.emplace_back(name, size);
      names.push_back(name);
    }
    std::lock_guard lk(cache_mu);
    listed[dir] = std::move(names);
    return out;
  }

  // Returns the cached address of a file, or asks the cloud for it together with other listed
  // files that have none yet. With 2,500 names listed and none cached, the first miss asks for the
  // wanted name and 999 others, so reads of those need no request of their own.
  std::string address(const std::string& dir, const std::string& name, bool fresh) {
    {
      std::lock_guard lk(cache_mu);
      // Only the refused address is dropped; the rest of the cache stays in use.
      if (fresh) addresses.erase({dir, name});
      auto it = addresses.find({dir, name});
      if (it != addresses.end()) return it->second;
    }
    // The wanted name goes in first, so the limit of 1000 can never push it out.
    json ids = json::array({name});
    {
      std::lock_guard lk(cache_mu);
      // A kind that was never listed has an empty list here, and the request then holds the wanted
      // name alone.
      for (const auto& n : listed[dir]) {
        if (ids.size() >= 1000) break;
        if (n != name && !addresses.count({dir, n})) ids.push_back(n);
      }
    }
    json body = {{"type", dir}, {"ids", ids}};
    json answer;
    try {
      answer = client.request("POST", "/v1/me/backup/downloads", &body);
    } catch (Error& e) {
      throw e.with("签下载地址");
    }
    if (!answer.contains("urls") || !answer["urls"].is_object())
      throw Error("云端没回 urls").wrap("签下载地址");
    // The lock was free during the request, so two threads may have asked for the same name; the
    // later answer overwrites the earlier one.
    std::lock_guard lk(cache_mu);
    for (const auto& [n, u] : answer["urls"].items())
      if (u.is_string()) addresses[{dir, n}] = u.get<std::string>();
    auto it = addresses.find({dir, name});
    if (it == addresses.end()) throw NotFound{};
    return it->second;
  }

  // The range is a pair of offset and length; none reads the whole file. A cached address may have
  // been refused since it was signed, so status 401 or 403 leads to one more try with a fresh
  // address. Other errors, and a second refusal, go to the caller.
  std::string read(const std::string& dir, const std::string& name,
                   std::optional<std::pair<uint64_t, uint64_t>> range) {
    std::string addr = address(dir, name, false);
    try {
      return client.download(addr, range);
    } catch (Error& e) {
      const auto* refused = e.find<StorageRefused>();
      if (!refused || (refused->status != 401 && refused->status != 403)) throw e.with("从云端读文件");
    }
    addr = address(dir, name, true);
    try {
      return client.download(addr, range);
    } catch (Error& e) {
      throw e.with("从云端读文件");
    }
  }

  // Puts one file in the cloud: checks, upload credential, bytes, commit. An error at one step
  // ends the write, so the commit is sent only after the upload has returned.
  void write(const std::string& dir, const std::string& name, const std::string& bytes) {
    client.lease_lost_check();
    // Only snapshots are held back, and before any request goes out: without one, the data already
    // sent does not pass for a finished backup.
    if (dir == "snapshots") {
      if (client.run_state().stop_requested()) {
        client.run_state().cancelled = true;
        throw Error("这一趟已取消，不写快照（已经传上去的数据照留）");
      }
      if (!client.run_state().problem_list_snapshot().empty())
        throw Error("这一趟有读不了的文件，不写快照（备份不完整就不算备份）");
    }
    json body = {{"type", dir}, {"id", name}, {"size", bytes.size()}, {"generation", generation}};
    json answer;
    try {
      client.outbound_check(dir);
      // Adds the session member that belongs to this kind, when there is one. The commit asks for
      // it again and does not reuse this value.
      if (auto s = client.session_for_kind(dir)) body[s->first] = s->second;
      answer = client.request("POST", "/v1/me/backup/uploads", &body);
    } catch (Error& e) {
      throw e.with("要上传凭证");
    }
    // The cloud already holds the file, so there is nothing to upload or commit.
    if (answer.value("exists", false) == true) return;
    auto field = [&](const char* key) {
      if (!answer.contains(key) || !answer[key].is_string())
        throw Error(std::string("凭证里缺 ") + key).wrap("要上传凭证");
      return answer[key].get<std::string>();
    };
    // All three are read before the upload, so an incomplete credential fails before any bytes are
    // sent.
    const std::string url = field("url"), key = field("key"), token = field("token");
    try {
      // Asked a second time, because the state may have changed while the credential was being
      // fetched.
      client.outbound_check(dir);
      client.upload(url, key, token, bytes, dir == "config");
    } catch (Error& e) {
      throw e.with("上传");
    }
    json commit = {{"type", dir}, {"id", name}, {"generation", generation}};
    try {
      if (auto s = client.session_for_kind(dir)) commit[s->first] = s->second;
      client.request("POST", "/v1/me/backup/uploads/commit", &commit);
    } catch (Error& e) {
      throw e.with("登记上传");
    }
  }

  // What a delete needs depends on the kind: config is always refused, a key goes through
  // key_delete, a snapshot needs an open run, and the index and data files need the maintenance
  // session.
  void remove(const std::string& dir, const std::string& name) {
    client.lease_lost_check();
    const std::string g = std::to_string(generation);
    if (dir == "config") throw Error("云备份不删除这类文件（config）。");
    if (dir == "keys") {
      try {
        client.key_delete(name, generation);
      } catch (Error& e) {
        throw e.with("删旧钥匙");
      }
      return;
    }
    if (dir == "snapshots") {
      auto run = client.run_session_id();
      // The id goes into the query as it is, so only 36 characters of hex digits and hyphens, the
      // shape of a UUID, are let through.
      if (!run || run->size() != 36 || run->find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
        throw Error("清旧快照要落在一趟备份里，这里却没有开着的一趟");
      try {
        client.request("DELETE",
                       "/v1/me/backup/objects/snapshots/" + name + "?generation=" + g + "&run_id=" + *run);
      } catch (Error& e) {
        throw e.with("删旧快照");
      }
      return;
    }
    auto maint = client.maint_session_id();
    if (!maint) throw Error("没有整理租约，不删 " + dir);
    try {
      client.request_once(
          "DELETE", "/v1/me/backup/objects/" + dir + "/" + name + "?generation=" + g + "&maint_id=" + *maint);
    } catch (Error& e) {
      throw e.with("整理时把旧文件挪进回收站");
    }
  }

  // One request of the engine; the answer's status and body.
  http::response<http::string_body> answer(const http::request<http::string_body>& req) {
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    // Comes before the path is looked at, so lock files and repository creation need the
    // credential too.
    if (!authorized(req)) {
      res.result(http::status::unauthorized);
      return res;
    }
    std::string target(req.target());
    // Drops the query, so that "/?create=true" is handled as "/".
    target = target.substr(0, target.find('?'));
    const std::string verb(req.method_string());
    if (target == "/" && verb == "POST") return res;  // create: the files come with their own writes
    // "/data/ab12" gives the kind "data" and the name "ab12"; "/config" gives a kind with an empty
    // name.
    std::string dir = target.substr(1), name;
    if (auto slash = dir.find('/'); slash != std::string::npos)
      name = dir.substr(slash + 1), dir.resize(slash);
    // The closing slash tells a listing from a file without a name: "/keys/" is a listing,
    // "/config" is not.
    const bool listing = name.empty() && target.back() == '/';
    try {
      if (dir == "locks") return lock_answer(req, verb, name, listing, std::move(res));
      if (!cloud_kinds().count(dir)) {
        res.result(http::status::not_found);
        return res;
      }
      // The cloud knows the config by its kind alone, so its name is empty and a path below it
      // gets 404.
      const std::string cloud_name = dir == "config" ? "" : name;
      if (dir == "config" && !name.empty()) {
        res.result(http::status::not_found);
        return res;
      }
      if (listing && verb == "GET") {
        json out = json::array();
        // Version 2 of the protocol lists objects with name and size, version 1 bare names; the
        // Accept header chooses.
        const bool v2 = std::string(req[http::field::accept]).find("rest.v2") != std::string::npos;
        for (const auto& [n, size] : list(dir)) {
          if (v2)
            out.push_back({{"name", n}, {"size", size}});
          else
            out.push_back(n);
        }
        res.set(http::field::content_type,
                v2 ? "application/vnd.x.restic.rest.v2" : "application/vnd.x.restic.rest.v1");
        res.body() = out.dump();
      } else if (verb == "HEAD") {
        // The size comes from a listing, as no download is needed for it. The early return keeps
        // prepare_payload from replacing this length with that of the empty body.
        uint64_t size = 0;
        bool found = false;
        for (const auto& [n, s] : list(dir))
          if (n == cloud_name) found = true, size = s;
        if (!found) res.result(http::status::not_found);
        res.set(http::field::content_length, std::to_string(size));
        return res;
      } else if (verb == "GET") {
        std::optional<std::pair<uint64_t, uint64_t>> range;
        auto r = req.find(http::field::range);
        if (r != req.end()) {
          std::string v(r->value());
          auto dash = v.find('-');
          // The 6 skips "bytes=". "bytes=100-149" becomes offset 100 and length 50. Text that is
          // no number makes stoull throw, which ends as a 400 below.
          const uint64_t from = std::stoull(v.substr(6, dash - 6));
          const std::string to = v.substr(dash + 1);
          if (!to.empty())
            range = std::pair<uint64_t, uint64_t>{from, std::stoull(to) - from + 1};
          else {
            // An open end needs the file's size: "bytes=100-" on a file of 150 bytes becomes
            // offset 100 and length 50.
            for (const auto& [n, s] : list(dir))
              if (n == cloud_name) range = std::pair<uint64_t, uint64_t>{from, s - from};
          }
          res.result(http::status::partial_content);
        }
        res.body() = read(dir, cloud_name, range);
        res.set(http::field::content_type, "application/octet-stream");
      } else if (verb == "POST") {
        write(dir, cloud_name, req.body());
        if (dir == "snapshots") {
          // Reached only when write has returned without an error, so a refused snapshot is never
          // recorded.
          std::lock_guard lk(mu);
          written_snapshot = cloud_name;
        }
      } else if (verb == "DELETE") {
        remove(dir, cloud_name);
      } else {
        res.result(http::status::method_not_allowed);
      }
    } catch (const NotFound&) {
      res.result(http::status::not_found);
      res.body().clear();
    } catch (const Error& e) {
      // The engine sees a failed request and reports it; the run reads the
      // cause from the engine's own error output.
      res.result(http::status::internal_server_error);
      res.body() = e.alternate();
      std::lock_guard lk(mu);
      last_error = e;
    } catch (const std::exception& e) {
      // A request the engine should never send (a malformed range): refused, the server goes on.
      res.result(http::status::bad_request);
      res.body() = e.what();
    }
    res.prepare_payload();
    return res;
  }

  // Answers for lock files from memory, under the mutex for the whole request. A POST replaces a
  // lock of the same name, and deleting one that is not there still succeeds.
  http::response<http::string_body> lock_answer(const http::request<http::string_body>& req,
                                                const std::string& verb, const std::string& name,
                                                bool listing, http::response<http::string_body> res) {
    std::lock_guard lk(mu);
    if (listing && verb == "GET") {
      json out = json::array();
      const bool v2 = std::string(req[http::field::accept]).find("rest.v2") != std::string::npos;
      for (const auto& [n, bytes] : locks) {
        if (v2)
          out.push_back({{"name", n}, {"size", bytes.size()}});
        else
          out.push_back(n);
      }
      res.set(http::field::content_type,
              v2 ? "application/vnd.x.restic.rest.v2" : "application/vnd.x.restic.rest.v1");
      res.body() = out.dump();
    } else if (verb == "POST") {
      locks[name] = req.body();
    } else if (verb == "DELETE") {
      locks.erase(name);
    } else {
      auto it = locks.find(name);
      if (it == locks.end())
        res.result(http::status::not_found);
      else if (verb == "GET")
        res.body() = it->second;
      else {
        // The remaining verbs are answered like HEAD: the length is set by hand, and the early
        // return keeps it.
        res.set(http::field::content_length, std::to_string(it->second.size()));
        return res;
      }
    }
    res.prepare_payload();
    return res;
  }

  // Handles the requests of one connection in turn until the peer closes, asks for no keep-alive,
  // or stop shuts the socket down. The buffer lives outside the loop because a read may already
  // hold the start of the next request.
  void serve(tcp::socket& sock) {
    beast::flat_buffer buf;
    for (;;) {
      // A parser takes one message only, so each request gets a new one.
      http::request_parser<http::string_body> parser;
      // Beast's default limit for a request body is 1 MiB, too small for the engine's pack files.
      parser.body_limit(uint64_t(1) << 32);
      beast::error_code ec;
      http::read(sock, buf, parser, ec);
      if (ec) return;
      auto req = parser.release();
      auto res = answer(req);
      // A HEAD answer carries the file's length with no body; every other
      // answer says its own length, so that the connection stays usable.
      if (req.method() != http::verb::head) res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  std::optional<Error> last_error;
  // Empty until the engine has written a snapshot; guarded by the mutex of the connection lists.
  std::string written_snapshot;

  // Ends the server in a fixed order: flag, accepting thread, open sockets, connection threads. A
  // later call finds the flag set and returns at once.
  void stop() {
    {
      std::lock_guard lk(mu);
      if (stopping) return;
      stopping = true;
    }
    beast::error_code ec;
    // Wakes the accepting thread, which then sees the stop.
    {
      tcp::socket poke(io);
      poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    }
    // After this join no connection can be added, so the lists collected below are complete.
    accept_thread.join();
    acceptor.close(ec);
    std::vector<std::thread> threads;
    {
      // The shutdown wakes threads blocked in a read. The threads are moved out and joined without
      // the lock, because a handler may need it to finish; joining under it could wait forever.
      std::lock_guard lk(mu);
      for (auto& s : sockets) s->shutdown(tcp::socket::shutdown_both, ec);
      threads = std::move(connections);
    }
    for (auto& t : threads) t.join();
  }
};

RepoServer::RepoServer(BackupClient& client, int64_t generation)
    : impl_(std::make_unique<Impl>(client, generation)) {}

// Destroying a thread that has not been joined ends the program, so the stop must come before the
// members go.
RepoServer::~RepoServer() { stop(); }

void RepoServer::stop() { impl_->stop(); }

std::string RepoServer::repository() const {
  return "rest:http://" + impl_->user + ":" + impl_->password + "@127.0.0.1:" + std::to_string(impl_->port) +
         "/";
}

std::string RepoServer::written_snapshot() const {
  std::lock_guard lk(impl_->mu);
  return impl_->written_snapshot;
}

// Acts on listings made after this call; reading a key by its name does not consult the filter.
void RepoServer::key_filter_set(std::vector<std::string> names) {
  std::lock_guard lk(impl_->cache_mu);
  impl_->key_filter = std::move(names);
}

}  // namespace varo
