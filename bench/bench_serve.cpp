// Load on `varo serve`: many concurrent clients on keep-alive connections
// against the health check and against the conversion route with a small
// DOCX, beside the same conversion run as one `varo` process per file.
//
//   bench_serve [varo] [seconds=30] [clients=200] [docx]
//
// Prints requests per second, p50/p99 latency and the service's peak
// resident memory for each phase, then files per second of the
// process-per-file peer at the service's worker count.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"

namespace {
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Sets both the service's `--workers` and the number of peer threads, so the closing ratio
// compares the two at equal parallelism; changing it moves both sides.
constexpr unsigned kWorkers = 4;

// Binding to port 0 lets the kernel pick an unused port. The acceptor closes on return, which
// leaves the number for the service to bind.
uint16_t free_port() {
  net::io_context io;
  tcp::acceptor a(io, {net::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The resident peak (VmHWM) and now (VmRSS) of a process, in MiB.
double status_mib(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // `field` must carry its colon and match the start of a line. `stod` skips the padding and stops
  // at the unit, so "VmRSS:   20480 kB" gives 20480 / 1024 = 20. An unreadable status file or an
  // absent field gives 0.
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}

struct Phase {
  // One entry per answer received, whatever its status.
  std::vector<double> latencies_ms;
  // Answers other than 200 plus attempts that threw. The former also have a latency entry, so this
  // is not disjoint from the list above.
  uint64_t failures = 0;
  double seconds = 0;
};

// `clients` threads, each on one keep-alive connection (reopened after a
// failure), sending `make()` until the time is up.
Phase load(uint16_t port, unsigned clients, std::chrono::seconds length,
           const std::function<http::request<http::string_body>()>& make) {
  Phase out;
  std::mutex mu;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  for (unsigned c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      // Results gather in thread-local variables and are merged once at the end, so the clients do
      // not contend for the mutex while being timed.
      std::vector<double> mine;
      uint64_t failed = 0;
      net::io_context io;
      // Empty means no connection: the next round opens one. It is declared after `io`, which the
      // stream uses, and so is destroyed before it.
      std::optional<beast::tcp_stream> s;
      // Lives as long as the thread because a read may take in bytes past the end of one response;
      // they stay here for the next read.
      beast::flat_buffer buf;
      while (!stop) {
        try {
          if (!s) {
            s.emplace(io);
            s->connect({net::ip::make_address("127.0.0.1"), port});
          }
          s->expires_after(120s);
          auto q = make();
          // The clock starts after connecting and building the request, so a latency covers only
          // the write and the complete read of the answer.
          const auto a = std::chrono::steady_clock::now();
          http::write(*s, q);
          http::response<http::string_body> r;
          http::read(*s, buf, r);
          mine.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
          if (r.result_int() != 200) ++failed;
          // The service announced that it will close this connection, so the next round must open
          // a new one.
          if (!r.keep_alive()) s.reset();
        } catch (const std::exception&) {
          ++failed;
          s.reset();
          // Part of a broken response may be left over; on a new connection it would be parsed as
          // the start of the next answer.
          buf.clear();
        }
      }
      std::lock_guard lk(mu);
      out.latencies_ms.insert(out.latencies_ms.end(), mine.begin(), mine.end());
      out.failures += failed;
    });
  std::this_thread::sleep_for(length);
  // Clients test the flag between requests only, so each finishes the one in flight before the
  // join.
  stop = true;
  for (auto& t : threads) t.join();
  // Measured after the join, so the time spans those last requests too, which are counted in the
  // rate.
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

// One over-limit body: a 300 MB declared upload, or a chunked JSON body that
// runs past its route's 4 MiB; true when the service refused it.
bool over_limit_once(uint16_t port, bool chunked) {
  net::io_context io;
  tcp::socket sock(io);
  sock.connect({net::ip::make_address("127.0.0.1"), port});
  const std::string head =
      chunked ? "POST /api/tasks/run HTTP/1.1\r\nHost: x\r\nContent-Type: "
                "application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
              : "POST /api/convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                "boundary=b\r\nContent-Length: 300000000\r\n\r\n";
  // Writes report through `ec` instead of throwing: the service may refuse and close before the
  // whole body is sent, and the reply must still be read.
  boost::system::error_code ec;
  net::write(sock, net::buffer(head), ec);
  // The chunk size is hexadecimal: 10000 is 65536 bytes, matching the 0x10000 spaces. 64 pieces
  // make exactly 4 MiB, so the 65th passes the limit. No closing zero-size chunk is ever sent.
  const std::string piece =
      chunked ? "10000\r\n" + std::string(0x10000, ' ') + "\r\n" : std::string(0x10000, 'x');
  for (int i = 0; i < 96 && !ec; ++i) net::write(sock, net::buffer(piece), ec);  // 6 MiB at most
  // Closes only the sending half, so the service sees the end of input while its reply can still
  // arrive.
  sock.shutdown(tcp::socket::shutdown_send, ec);
  std::string reply;
  char buf[4096];
  for (;;) {
    size_t n = sock.read_some(net::buffer(buf), ec);
    // Appended before `ec` is tested; on an error `n` is 0. The loop ends when the connection
    // closes or breaks.
    reply.append(buf, n);
    if (ec) break;
  }
  return reply.rfind("HTTP/1.1 413", 0) == 0 || reply.rfind("HTTP/1.1 503", 0) == 0;
}

void report(const char* name, const Phase& p, double peak_mib) {
  // The rate is answers over wall time: 6000 answers in 30 s print as 200 req/s. Attempts that
  // threw add to the failed count alone.
  std::printf("%-22s %9.0f req/s  p50 %8.2f ms  p99 %8.2f ms  %zu answers, %llu failed  peak %.0f MiB\n",
              name, static_cast<double>(p.latencies_ms.size()) / p.seconds,
              bench::percentile(p.latencies_ms, 50), bench::percentile(p.latencies_ms, 99),
              p.latencies_ms.size(), static_cast<unsigned long long>(p.failures), peak_mib);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path varo = fs::absolute(argc > 1 ? argv[1] : "build/cli/varo");
  const auto seconds = std::chrono::seconds(argc > 2 ? std::stoi(argv[2]) : 30);
  const unsigned clients = argc > 3 ? static_cast<unsigned>(std::stoi(argv[3])) : 200;
  const fs::path docx =
      argc > 4 ? fs::path(argv[4]) : fs::path("libs/parchy/testdata/pandoc_code_lists.docx");
  const std::string bytes = platform::read_file(docx);

  platform::TempDir tmp;
  // Shared by the peer processes and the service, so both run under the same settings and keep
  // their files in the temporary directory.
  std::map<std::string, std::string> env = {{"TMPDIR", tmp.path().string()},
                                            {"HOME", tmp.path().string()},
                                            {"ORAV_ROOT", (tmp.path() / "root").string()},
                                            {"ORAV_NO_AUTO_UPDATE", "1"},
                                            // A local conversion needs a signed-in account but never
                                            // calls the cloud; a closed port keeps it that way.
                                            {"ORAV_TOKEN", "bench-token"},
                                            {"ORAV_CLOUD_URL", "http://127.0.0.1:9"}};
  // The peer: one process per file, as many at a time as the service's workers.
  fs::create_directories(tmp.path() / "in");
  std::atomic<uint64_t> done{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<double> runs;
  std::mutex mu;
  std::vector<std::thread> peers;
  const auto t0 = std::chrono::steady_clock::now();
  for (unsigned w = 0; w < kWorkers; ++w)
    peers.emplace_back([&, w] {
      for (uint64_t n = 0; !stop; ++n) {
        // Thread and round number make each input name unique, for example d2-0.docx, so
        // concurrent processes never share an input file.
        const fs::path in = tmp.path() / "in" / ("d" + std::to_string(w) + "-" + std::to_string(n) + ".docx");
        platform::write_replace(in, bytes);
        const double ms =
            bench::time_once({varo.string(), in.string(), "-o", (tmp.path() / "out").string(), "-y"}, env,
                             std::chrono::seconds(60));
        // Negative marks a run that did not start or exit with zero; it is counted but kept out of
        // the timings.
        if (ms < 0) {
          ++failed;
          continue;
        }
        ++done;
        std::lock_guard lk(mu);
        runs.push_back(ms);
      }
    });
  std::this_thread::sleep_for(seconds);
  stop = true;
  for (auto& t : peers) t.join();
  // Taken before the service runs: the peak is of the conversion processes alone.
  const double peer_peak = static_cast<double>(platform::ended_children_peak_memory()) / 1048576.0;
  // Includes writing the inputs and the runs still going when `stop` was set, whose files are in
  // `done`; the per-run times leave the writing out.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "%-22s %9.1f files/s  p50 %8.2f ms  p99 %8.2f ms  %llu files, %llu failed (%u at a time)  peak %.0f "
      "MiB a "
      "process\n",
      "varo FILE (a process)", static_cast<double>(done) / wall, bench::percentile(runs, 50),
      bench::percentile(runs, 99), static_cast<unsigned long long>(done.load()),
      static_cast<unsigned long long>(failed.load()), kWorkers, peer_peak);
  const uint16_t port = free_port();
  platform::SpawnOptions o;
  o.env = env;
  o.stderr_path = (tmp.path() / "serve.log").string();
  const int pid = platform::spawn_detached(
      {varo.string(), "serve", "--port", std::to_string(port), "--workers", std::to_string(kWorkers)}, o);
  // Polls until the port accepts a connection, 400 tries with 25 ms after each refusal, about 10 s
  // in all. Without it the first clients would meet a closed port.
  for (int i = 0; i < 400; ++i) {
    try {
      net::io_context io;
      tcp::socket s(io);
      s.connect({net::ip::make_address("127.0.0.1"), port});
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(25ms);
    }
  }
  // Current resident size before any load, the baseline for the peaks below.
  const double idle = status_mib(pid, "VmRSS:");
  std::printf("varo serve --workers %u, %u clients, %lld s a phase, %s (%zu bytes); idle %.0f MiB\n",
              kWorkers, clients, static_cast<long long>(seconds.count()), docx.filename().c_str(),
              bytes.size(), idle);

  Phase health = load(port, clients, seconds, [] {
    http::request<http::string_body> q{http::verb::get, "/api/health", 11};
    q.set(http::field::host, "127.0.0.1");
    return q;
  });
  // VmHWM covers the process's whole life and does not fall between phases, so each later figure
  // includes the earlier ones.
  report("GET /api/health", health, status_mib(pid, "VmHWM:"));

  const std::string boundary = "bench-boundary-5c1e";
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"doc.docx\"\r\n\r\n" +
      bytes + "\r\n--" + boundary + "--\r\n";
  // Called from all client threads at once; it only reads the shared `body` and `boundary` and
  // copies them into its own request.
  Phase convert = load(port, clients, seconds, [&] {
    http::request<http::string_body> q{http::verb::post, "/api/convert", 11};
    q.set(http::field::host, "127.0.0.1");
    q.set(http::field::content_type, "multipart/form-data; boundary=" + boundary);
    q.body() = body;
    // Derives Content-Length from the body, so it must follow the assignment above.
    q.prepare_payload();
    return q;
  });
  report("POST /api/convert", convert, status_mib(pid, "VmHWM:"));

  // Over-limit bodies from every client while one more asks for health.
  std::atomic<bool> stop_over{false};
  std::atomic<uint64_t> refused{0}, other{0};
  std::vector<std::thread> senders;
  for (unsigned c = 0; c < clients; ++c)
    senders.emplace_back([&, c] {
      // `c + n` alternates the two kinds within a client and offsets neighbours: client 0 starts
      // chunked, client 1 with a declared length.
      for (uint64_t n = 0; !stop_over; ++n) {
        try {
          (over_limit_once(port, (c + n) % 2 == 0) ? refused : other)++;
        } catch (const std::exception&) {
          ++other;
        }
      }
    });
  // Blocks for the whole phase while the senders run, so a single client's latency shows how the
  // service answers under refused uploads.
  Phase beside = load(port, 1, seconds, [] {
    http::request<http::string_body> q{http::verb::get, "/api/health", 11};
    q.set(http::field::host, "127.0.0.1");
    return q;
  });
  stop_over = true;
  for (auto& t : senders) t.join();
  report("health, beside", beside, status_mib(pid, "VmHWM:"));
  std::printf("%-22s %llu refused (413/503), %llu otherwise\n", "over-limit bodies",
              static_cast<unsigned long long>(refused.load()), static_cast<unsigned long long>(other.load()));
  platform::terminate_process(pid);
  // Collects the ended child before the temporary directory it used goes out of scope.
  platform::child_wait(pid);

  // 120 conversions a second against 30 print as 4.0x. The floor of 1e-9 avoids dividing by zero
  // when no peer run succeeded.
  std::printf("conversions: service %.1f / process-per-file %.1f = %.1fx\n",
              static_cast<double>(convert.latencies_ms.size()) / convert.seconds,
              static_cast<double>(done) / wall,
              (static_cast<double>(convert.latencies_ms.size()) / convert.seconds) /
                  std::max(1e-9, static_cast<double>(done) / wall));
  return 0;
}
