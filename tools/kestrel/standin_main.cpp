// varo_kestrel_standin: a loopback stand-in for the local AI engine and for
// the local broker that relays to it, as separate processes.
//   varo_kestrel_standin serve
//       The engine: listens on KESTREL_STANDIN_PORT (any free port when
//       unset), accepts the key KESTREL_STANDIN_KEY ("kestrel" when unset),
//       offers the abilities KESTREL_STANDIN_ABILITIES and the models
//       KESTREL_STANDIN_MODELS (JSON arrays), reports its lanes and an idle
//       scheduler, answers POST /v1/ocr with Tesseract's reading of the
//       image (languages KESTREL_STANDIN_OCR_LANGS, "chi_sim+eng" when
//       unset; KESTREL_STANDIN_RECOGNITION=fake answers the scripted
//       recognition of fake_recognition.h instead) and /v1/hold, answers
//       POST /v1/audio/transcriptions with PocketSphinx's hearing of English
//       speech (model folder KESTREL_STANDIN_ASR_MODEL_DIR, Debian's en-us
//       model when unset), answers POST /v1/diarize with the speakers
//       that speaker_separation.h tells apart, and writes its handshake file
//       ~/.kestrel/endpoint.json.
//   varo_kestrel_standin serve --local-engine URL --port N
//       The broker: answers /api/health for URL and relays /api/abilities to
//       the engine's /v1/abilities with the key in COMPILE_LLM_TOKEN.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/engine/discovery.h"
#include "core/exec/session_threads.h"
#include "core/serve/multipart.h"
#include "libs/platform/env.h"
#include "libs/platform/process.h"
#include "libs/platform/signals.h"
#include "tools/kestrel/fake_recognition.h"
#include "tools/kestrel/speaker_separation.h"
#include "tools/kestrel/sphinx_recognition.h"
#include "tools/kestrel/tesseract_recognition.h"

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

struct Reply {
  int status = 200;
  std::string body;
};

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Engine {
  std::string key = env_or("KESTREL_STANDIN_KEY", "kestrel");
  std::string abilities = env_or(
      "KESTREL_STANDIN_ABILITIES",
      R"([{"ability":"ocr","available":true},{"ability":"asr","available":true,"model":"pocketsphinx-en-us"}])");
  std::string models = env_or(
      "KESTREL_STANDIN_MODELS",
      R"([{"id":"kestrel-ocr","object":"model"},{"id":"pocketsphinx-en-us","object":"model","tasks":["asr"]}])");
  bool fake = env_or("KESTREL_STANDIN_RECOGNITION", "tesseract") == "fake";
  std::string langs = env_or("KESTREL_STANDIN_OCR_LANGS", "chi_sim+eng");
  std::string asr_models = env_or("KESTREL_STANDIN_ASR_MODEL_DIR", varo::kestrel::kSphinxModelDir);
  mutable std::atomic<int> hearing{0};  // transcriptions running, for /admin/sched
  // The separation running, if any, and how far it has come.
  mutable std::mutex separating_mu;
  mutable std::optional<varo::kestrel::SeparationProgress> separating;
  varo::kestrel::EngineAnswer ocr(const std::string& content_type, const std::string& body) const {
    if (fake) return varo::kestrel::fake_ocr(content_type, body);
    return varo::kestrel::ocr_answer(content_type, body, [&](const varo::kestrel::OcrForm& f) {
      varo::kestrel::Recognition r;
      auto got = varo::kestrel::tesseract_recognise(f.image, langs);
      if (got.ok) {
        r.markdown = std::move(got.markdown);
      } else {
        r.status = got.error == "unreadable image" ? 400 : 500;
        r.code = r.status == 400 ? "bad_request" : "ocr_failed";
        r.message = got.error;
      }
      return r;
    });
  }
  // The form of an OpenAI-style transcription request: file, model,
  // context, response_format, timestamp_granularities[], punctuate, language.
  varo::kestrel::EngineAnswer transcribe(const std::string& content_type, const std::string& body) const {
    using varo::kestrel::engine_error_answer;
    varo::serve::Request r;
    r.headers["content-type"] = content_type;
    auto boundary = varo::serve::MultipartReader::boundary_of(r);
    if (!boundary) return engine_error_answer(400, "bad_request", "not a multipart form");
    varo::serve::MultipartReader form(body, *boundary);
    std::optional<std::string> file, language;
    bool words = false;
    while (auto part = form.next()) {
      if (part->name == "file" && !file) file = std::string(part->data);
      if (part->name == "timestamp_granularities[]") words = words || part->data == "word";
      if (part->name == "language") language = std::string(part->data);
    }
    if (!file) return engine_error_answer(400, "bad_request", "missing file");
    // The only speech model here is US English.
    if (language && !language->empty() && language->rfind("en", 0) != 0)
      return engine_error_answer(
          422, "unsupported_language",
          "no speech model for language " + *language + " (only English is installed)");
    std::vector<int16_t> samples;
    std::string why;
    if (!varo::kestrel::wav_pcm16k_samples(*file, samples, why))
      return engine_error_answer(400, "bad_request", why);
    auto heard = varo::kestrel::sphinx_transcribe(samples, asr_models);
    if (!heard.ok) return engine_error_answer(500, "asr_failed", heard.error);
    varo::kestrel::pause_punctuate(heard);
    nlohmann::json answer{{"text", heard.text}, {"model", heard.model}};
    if (heard.text.empty()) answer["status"] = "no_output";
    if (words) {
      answer["words"] = nlohmann::json::array();
      for (const auto& w : heard.words)
        answer["words"].push_back({{"start", w.start}, {"end", w.end}, {"surface", w.surface}});
    }
    return {200, answer.dump()};
  }
  // The form of a separation request: file (WAV), model, speakers.
  varo::kestrel::EngineAnswer diarize(const std::string& content_type, const std::string& body) const {
    using varo::kestrel::engine_error_answer;
    varo::serve::Request r;
    r.headers["content-type"] = content_type;
    auto boundary = varo::serve::MultipartReader::boundary_of(r);
    if (!boundary) return engine_error_answer(400, "bad_request", "not a multipart form");
    varo::serve::MultipartReader form(body, *boundary);
    // The whole recording: read in place, not copied.
    std::optional<std::string_view> file;
    std::optional<uint32_t> speakers;
    while (auto part = form.next()) {
      if (part->name == "file" && !file) file = part->data;
      if (part->name == "speakers") {
        const std::string text(part->data);
        char* end = nullptr;
        const long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || n < 1 || n > 64)
          return engine_error_answer(400, "bad_request", "speakers must be a count from 1 to 64");
        speakers = static_cast<uint32_t>(n);
      }
    }
    if (!file) return engine_error_answer(400, "bad_request", "missing file");
    std::vector<int16_t> samples;
    std::string why;
    if (!varo::kestrel::wav_pcm16k_samples(*file, samples, why))
      return engine_error_answer(400, "bad_request", why);
    {
      std::lock_guard g(separating_mu);
      if (separating) return engine_error_answer(503, "ENGINE_BUSY", "a speaker separation is running");
      separating.emplace();
    }
    const auto found = varo::kestrel::separate_speakers(samples, speakers, [&](const auto& p) {
      std::lock_guard g(separating_mu);
      separating = p;
    });
    {
      std::lock_guard g(separating_mu);
      separating.reset();
    }
    nlohmann::json segments = nlohmann::json::array();
    for (const auto& s : found.spans) {
      char label[32];
      std::snprintf(label, sizeof label, "SPEAKER_%02u", s.speaker);
      segments.push_back({{"start", s.start}, {"end", s.end}, {"speaker", label}});
    }
    nlohmann::json answer{{"speaker_segments", segments},
                          {"diarize_options", {{"speakers", speakers.value_or(found.speakers)}}}};
    return {200, answer.dump()};
  }
  // The scheduler's view: the separation's progress, else whether speech
  // is being heard.
  std::string sched() const {
    {
      std::lock_guard g(separating_mu);
      if (separating) {
        const auto& p = *separating;
        nlohmann::json progress{{"audio_done_s", p.audio_done_s}, {"audio_total_s", p.audio_total_s}};
        if (p.total) progress["done"] = p.done, progress["total"] = p.total;
        return nlohmann::json{{"current", {{"ability", "diarize"}, {"progress", progress}}}, {"queued", 0}}
            .dump();
      }
    }
    if (hearing > 0) return R"({"current":{"ability":"asr"},"queued":0})";
    return R"({"current":null,"queued":0})";
  }
  Reply handle(const http::request<http::string_body>& req) const {
    if (req.target() == "/health") return {200, R"({"service":"kestrel","status":"ok"})"};
    const bool authorised = req[http::field::authorization] == "Bearer " + key;
    if (req.target() == "/v1/abilities") {
      if (!authorised) return {401, R"({"error":"unauthorized"})"};
      return {200, "{\"abilities\":" + abilities + "}"};
    }
    if (req.target() == "/v1/models") {
      if (!authorised) return {401, R"({"error":"unauthorized"})"};
      return {200, "{\"object\":\"list\",\"data\":" + models + "}"};
    }
    if (req.method() == http::verb::post && (req.target() == "/v1/ocr" || req.target() == "/v1/hold")) {
      if (!authorised) return {401, R"({"error":{"code":"unauthorized","message":"bad key"}})"};
      auto a = req.target() == "/v1/ocr" ? ocr(std::string(req[http::field::content_type]), req.body())
                                         : varo::kestrel::fake_hold(req.body());
      return {a.status, a.body};
    }
    if (req.method() == http::verb::post && req.target() == "/v1/audio/transcriptions") {
      if (!authorised) return {401, R"({"error":{"code":"unauthorized","message":"bad key"}})"};
      ++hearing;
      auto a = transcribe(std::string(req[http::field::content_type]), req.body());
      --hearing;
      return {a.status, a.body};
    }
    if (req.method() == http::verb::post && req.target() == "/v1/diarize") {
      if (!authorised) return {401, R"({"error":{"code":"unauthorized","message":"bad key"}})"};
      auto a = diarize(std::string(req[http::field::content_type]), req.body());
      return {a.status, a.body};
    }
    if (req.target() == "/v1/engine/lanes") return {200, R"({"chat_lanes":2,"asr_lanes":3})"};
    if (req.target() == "/admin/sched") return {200, sched()};
    if (req.target() == "/api/abilities")
      return {200, "{\"success\":true,\"data\":{\"abilities\":" + abilities + "}}"};
    return {404, R"({"error":"not found"})"};
  }
};

struct Broker {
  std::string engine;
  Reply handle(const http::request<http::string_body>& req) const {
    if (req.target() == "/api/health")
      return {200, "{\"success\":true,\"data\":{\"status\":\"ok\",\"local_mode\":true,\"local_engine\":" +
                       quoted(engine) + ",\"pid\":" + std::to_string(platform::current_pid()) + "}}"};
    if (req.target() == "/api/abilities") {
      auto r = varo::engine::loopback_get(varo::engine::engine_url_normalise(engine) + "/v1/abilities",
                                          {{"Authorization", "Bearer " + env_or("COMPILE_LLM_TOKEN", "")}},
                                          std::chrono::seconds(3));
      if (!r.status) return {502, R"({"error":"engine unreachable"})"};
      if (*r.status != 200) return {*r.status, r.body};
      return {200, "{\"success\":true,\"data\":" + r.body + "}"};
    }
    return {404, R"({"error":"not found"})"};
  }
};

template <class Handler>
void serve_connection(tcp::socket socket, const Handler& handler) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  http::request_parser<http::string_body> parser;
  parser.body_limit(384 * 1024 * 1024);  // whole page images, whole recordings to separate
  http::read(socket, buffer, parser, ec);
  if (ec) return;
  const auto req = parser.release();
  Reply out = handler.handle(req);
  http::response<http::string_body> res{static_cast<http::status>(out.status), req.version()};
  res.set(http::field::content_type, "application/json");
  res.keep_alive(false);
  res.body() = std::move(out.body);
  res.prepare_payload();
  http::write(socket, res, ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

template <class Handler>
[[noreturn]] void run(tcp::acceptor& acceptor, const Handler& handler) {
  varo::SessionThreads sessions;
  for (;;) {
    tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket);
    sessions.start([&handler, s = std::make_shared<tcp::socket>(std::move(socket))] {
      serve_connection(std::move(*s), handler);
    });
  }
}

std::filesystem::path g_handshake;  // set once the handshake is written

// A stopped engine takes its handshake with it, so nobody reads a dead
// engine as running.
void on_stop(int code) {
  std::error_code ec;
  if (!g_handshake.empty()) std::filesystem::remove(g_handshake, ec);
  std::_Exit(code);
}

void handshake_write(const std::string& base_url, const std::string& key) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  const auto dir = std::filesystem::path(home) / ".kestrel";
  std::filesystem::create_directories(dir);
  const auto tmp = dir / ("endpoint.json.tmp" + std::to_string(platform::current_pid()));
  std::ofstream(tmp) << "{\"schema\":1,\"base_url\":" << quoted(base_url) << ",\"api_key\":" << quoted(key)
                     << ",\"pid\":" << platform::current_pid() << ",\"running\":true}";
  std::filesystem::rename(tmp, dir / "endpoint.json");
  g_handshake = dir / "endpoint.json";
}

}  // namespace

int main(int argc, char** argv) {
  // Tesseract's parallel loops gain little on one page and, on a busy
  // machine, spin for minutes. Its thread runtime reads the limit only when
  // it loads, so the program starts itself again once with the limit set.
  if (!platform::get_env("OMP_THREAD_LIMIT")) {
    platform::set_env("OMP_THREAD_LIMIT", "1");
    platform::process_restart(argv);
  }
  std::string engine;
  int port = std::atoi(env_or("KESTREL_STANDIN_PORT", "0").c_str());
  bool serve = false;
  const char* usage = "usage: varo_kestrel_standin serve [--local-engine URL --port N]\n";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "serve"))
      serve = true;
    else if (!std::strcmp(argv[i], "--local-engine") && i + 1 < argc)
      engine = argv[++i];
    else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
      port = std::atoi(argv[++i]);
    else
      serve = false, i = argc;  // anything else: show the usage
  }
  if (!serve) {
    std::fputs(usage, stderr);
    return 2;
  }
  boost::asio::io_context io;
  tcp::acceptor acceptor(
      io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  const std::string base = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::fprintf(stderr, "listening %s\n", base.c_str());
  if (!engine.empty()) run(acceptor, Broker{engine});
  Engine e;
  handshake_write(base, e.key);
  platform::interrupt_handlers_install(on_stop);
  run(acceptor, e);
}
