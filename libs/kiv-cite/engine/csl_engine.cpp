#include "libs/kiv-cite/engine/csl_engine.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "libs/kiv-cite/engine/citeproc_source.h"
#include "libs/kiv-cite/error.h"

namespace kiv::cite::engine {

namespace fs = std::filesystem;

namespace {

const char* kLocalesKey =
    "\xff"
    "varoLocalesDir";

bool locale_tag_ok(const std::string& tag) {
  if (tag.empty() || tag.size() > 16) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

// varoReadLocale(tag): the locale file's text, or undefined. The tag comes
// from styles and items, so it is checked before it becomes part of a path.
duk_ret_t read_locale(duk_context* ctx) {
  std::string tag = duk_safe_to_string(ctx, 0);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kLocalesKey);
  fs::path dir = duk_safe_to_string(ctx, -1);
  duk_pop_2(ctx);
  if (!locale_tag_ok(tag)) return 0;
  std::ifstream in(dir / ("locales-" + tag + ".xml"), std::ios::binary);
  if (!in) return 0;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}

[[noreturn]] void fatal(void*, const char* msg) {
  // Duktape calls this only when an error escapes every protected call; we
  // always call through duk_pcall, so this is a defect. Unwinding through the
  // interpreter's C frames is not safe, so the process stops here.
  std::fprintf(stderr, "引文引擎内部错误：%s\n", msg ? msg : "");
  std::abort();
}

}  // namespace

fs::path default_locales_dir() { return "/usr/share/citation-style-language/locales"; }

struct CslEngine::Heap {
  duk_context* ctx = nullptr;
  ~Heap() {
    if (ctx) duk_destroy_heap(ctx);
  }
};

CslEngine::CslEngine(fs::path locales_dir) : heap_(std::make_unique<Heap>()) {
  if (!citeproc_available()) throw CiteFailure("引文引擎（citeproc-js）没有随程序构建，无法排引文");
  heap_->ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal);
  if (!heap_->ctx) throw CiteFailure("引文引擎启动失败：内存不足");
  duk_context* ctx = heap_->ctx;
  duk_push_global_stash(ctx);
  std::string dir = locales_dir.string();
  duk_push_lstring(ctx, dir.data(), dir.size());
  duk_put_prop_string(ctx, -2, kLocalesKey);
  duk_pop(ctx);
  duk_push_c_function(ctx, read_locale, 1);
  duk_put_global_string(ctx, "varoReadLocale");
  std::string src = citeproc_source();
  duk_push_string(ctx, "citeproc.js");
  if (duk_pcompile_lstring_filename(ctx, 0, src.data(), src.size()) != 0 || duk_pcall(ctx, 0) != 0) {
    std::string msg = duk_safe_to_string(ctx, -1);
    throw CiteFailure("引文引擎载入失败：" + msg);
  }
  duk_pop(ctx);
}

CslEngine::~CslEngine() = default;

std::string CslEngine::call(const std::string& fn, const std::string& arg) {
  duk_context* ctx = heap_->ctx;
  if (!duk_get_global_lstring(ctx, fn.data(), fn.size())) {
    duk_pop(ctx);
    throw CiteFailure("引文引擎缺少入口 " + fn);
  }
  duk_push_lstring(ctx, arg.data(), arg.size());
  if (duk_pcall(ctx, 1) != 0) {
    std::string msg;
    if (duk_is_error(ctx, -1)) {
      duk_get_prop_string(ctx, -1, "message");
      msg = duk_safe_to_string(ctx, -1);
      duk_pop(ctx);
    } else {
      msg = duk_safe_to_string(ctx, -1);
    }
    duk_pop(ctx);
    throw CiteFailure("引文引擎出错：" + msg);
  }
  size_t n = 0;
  const char* s = duk_safe_to_lstring(ctx, -1, &n);
  std::string out(s, n);
  duk_pop(ctx);
  // Each call builds a fresh processor; collect the old ones now.
  duk_gc(ctx, 0);
  return out;
}

CslEngine& shared_engine() {
  thread_local std::unique_ptr<CslEngine> engine;
  if (!engine) engine = std::make_unique<CslEngine>();
  return *engine;
}

bool engine_available() { return citeproc_available(); }

}  // namespace kiv::cite::engine
