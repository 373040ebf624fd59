/*
 * Hosts citeproc-js in a JavaScriptCore context and lets C++ call its global functions with one
 * string in and one string out. The constructor installs a native locale reader, then evaluates
 * the script once; `call` afterwards looks functions up by name in that same context, so script
 * state carries over between calls. The reader reaches its locale directory through a raw pointer
 * to the Heap, which therefore has to live as long as the context. Script exceptions during
 * loading or a call come out as CiteFailure.
 */
#include "libs/kiv-cite/engine/csl_engine.h"

#include <JavaScriptCore/JavaScript.h>

#include <fstream>
#include <sstream>

#include "libs/kiv-cite/engine/citeproc_source.h"
#include "libs/kiv-cite/error.h"

namespace kiv::cite::engine {

namespace fs = std::filesystem;

namespace {

// Owns one JavaScriptCore string.
class JsString {
 public:
  explicit JsString(const std::string& text) : s_(JSStringCreateWithUTF8CString(text.c_str())) {}
  // Takes over the caller's reference without retaining it, so the caller must not release it as
  // well. Null is allowed and reads as empty text.
  explicit JsString(JSStringRef adopted) : s_(adopted) {}
  ~JsString() {
    if (s_) JSStringRelease(s_);
  }
  JsString(const JsString&) = delete;
  JsString& operator=(const JsString&) = delete;
  JSStringRef get() const { return s_; }
  std::string utf8() const {
    if (!s_) return {};
    std::string out(JSStringGetMaximumUTF8CStringSize(s_), '\0');
    std::size_t n = JSStringGetUTF8CString(s_, out.data(), out.size());
    out.resize(n > 0 ? n - 1 : 0);  // n counts the terminating NUL
    return out;
  }

 private:
  JSStringRef s_;
};

// Conversion can run script code and throw; the exception is dropped, the copy is then null, and
// the result is an empty string.
std::string value_text(JSContextRef ctx, JSValueRef v) {
  if (!v) return {};
  JSValueRef ignored = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, v, &ignored);
  return JsString(s).utf8();
}

// The message of a thrown value: an error's "message", else its text.
std::string exception_text(JSContextRef ctx, JSValueRef exc) {
  if (exc && JSValueIsObject(ctx, exc)) {
    JSValueRef ignored = nullptr;
    JSObjectRef o = JSValueToObject(ctx, exc, &ignored);
    JsString key("message");
    JSValueRef m = o ? JSObjectGetProperty(ctx, o, key.get(), &ignored) : nullptr;
    if (m && !JSValueIsUndefined(ctx, m)) return value_text(ctx, m);
  }
  return value_text(ctx, exc);
}

// With no dot or slash allowed, a tag can only complete a file name inside the locale directory:
// "en-US" passes, "en_US" and "../x" do not.
bool locale_tag_ok(const std::string& tag) {
  if (tag.empty() || tag.size() > 16) return false;
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

}  // namespace

fs::path default_locales_dir() { return "/usr/share/citation-style-language/locales"; }

// Owns the context and the reader class. It is complete before the CslEngine constructor body
// starts, so its destructor also releases them when that body throws.
struct CslEngine::Heap {
  JSGlobalContextRef ctx = nullptr;
  JSClassRef reader_class = nullptr;
  fs::path locales_dir;
  ~Heap() {
    if (ctx) JSGlobalContextRelease(ctx);
    if (reader_class) JSClassRelease(reader_class);
  }

  // varoReadLocale(tag): the locale file's text, or undefined. The tag comes
  // from styles and items, so it is checked before it becomes part of a path.
  static JSValueRef read_locale(JSContextRef ctx, JSObjectRef function, JSObjectRef, std::size_t argc,
                                const JSValueRef argv[], JSValueRef*) {
    // A static callback has no object of its own; this is the Heap pointer given to JSObjectMake
    // when the reader was created.
    auto* self = static_cast<Heap*>(JSObjectGetPrivate(function));
    if (!self || argc < 1) return JSValueMakeUndefined(ctx);
    std::string tag = value_text(ctx, argv[0]);
    if (!locale_tag_ok(tag)) return JSValueMakeUndefined(ctx);
    std::ifstream in(self->locales_dir / ("locales-" + tag + ".xml"), std::ios::binary);
    if (!in) return JSValueMakeUndefined(ctx);
    std::stringstream ss;
    ss << in.rdbuf();
    JsString text(ss.str());
    return JSValueMakeString(ctx, text.get());
  }
};

CslEngine::CslEngine(fs::path locales_dir) : heap_(std::make_unique<Heap>()) {
  if (!citeproc_available()) throw CiteFailure("引文引擎（citeproc-js）没有随程序构建，无法排引文");
  heap_->locales_dir = std::move(locales_dir);
  heap_->ctx = JSGlobalContextCreate(nullptr);
  if (!heap_->ctx) throw CiteFailure("引文引擎启动失败：脚本引擎载入不了");
  JSGlobalContextRef ctx = heap_->ctx;
  JSClassDefinition def{};  // all empty, as the library's own empty definition
  def.className = "VaroLocaleReader";
  def.callAsFunction = &Heap::read_locale;
  heap_->reader_class = JSClassCreate(&def);
  JSObjectRef reader = JSObjectMake(ctx, heap_->reader_class, heap_.get());
  JsString name("varoReadLocale");
  JSValueRef exc = nullptr;
  // `exc` is tested only after the script has run, so a failure to install the reader is reported
  // there too.
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), reader, kJSPropertyAttributeNone, &exc);
  JsString src(citeproc_source());
  JsString file("citeproc.js");
  JSEvaluateScript(ctx, src.get(), nullptr, file.get(), 1, &exc);
  if (exc) throw CiteFailure("引文引擎载入失败：" + exception_text(ctx, exc));
}

CslEngine::~CslEngine() = default;

// The null `this` argument makes the function run on the global object. The result goes through
// value_text, so a boolean true comes back as "true". A name that is no global function throws
// before anything is called.
std::string CslEngine::call(const std::string& fn, const std::string& arg) {
  JSGlobalContextRef ctx = heap_->ctx;
  JsString name(fn);
  JSValueRef exc = nullptr;
  JSValueRef f = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), &exc);
  JSObjectRef fobj = f && JSValueIsObject(ctx, f) ? JSValueToObject(ctx, f, &exc) : nullptr;
  if (!fobj || !JSObjectIsFunction(ctx, fobj)) throw CiteFailure("引文引擎缺少入口 " + fn);
  JsString text(arg);
  JSValueRef argv[] = {JSValueMakeString(ctx, text.get())};
  JSValueRef r = JSObjectCallAsFunction(ctx, fobj, nullptr, 1, argv, &exc);
  if (exc || !r) throw CiteFailure("引文引擎出错：" + exception_text(ctx, exc));
  return value_text(ctx, r);
}

// Each thread pays the loading cost once. If construction throws, the pointer stays null and the
// next call tries again. The reference dies with its thread, so it must not be handed on to
// outlive it.
CslEngine& shared_engine() {
  thread_local std::unique_ptr<CslEngine> engine;
  if (!engine) engine = std::make_unique<CslEngine>();
  return *engine;
}

bool engine_available() { return citeproc_available(); }

}  // namespace kiv::cite::engine
