// JavaScriptCore, loaded on first use. Only the citation engine runs scripts, and the library (with the
// GLib and ICU libraries it needs) is large: linked in, it was mapped and relocated at every start of the
// program. The program links these forwarders instead (see lazy_curl.cpp); a function not forwarded here
// fails the link: add its line. Without the library no context is made (null), which the engine reports
// as its start failing.
#include <JavaScriptCore/JavaScript.h>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* javascriptcore_library() {
  static void* handle = platform::lazy::open_library(LAZY_JAVASCRIPTCORE_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) \
  PLATFORM_LAZY(javascriptcore_library(), name, ret, params, args, fallback)
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(javascriptcore_library(), name, params, args)

}  // namespace

LAZY(JSGlobalContextCreate, JSGlobalContextRef, (JSClassRef global_class), (global_class), nullptr)
LAZY_VOID(JSGlobalContextRelease, (JSGlobalContextRef ctx), (ctx))
// A context exists only once the library loaded, so the calls below reach it; their fallbacks are the
// library's own answers for nothing done.
LAZY(JSContextGetGlobalObject, JSObjectRef, (JSContextRef ctx), (ctx), nullptr)
LAZY(JSClassCreate, JSClassRef, (const JSClassDefinition* definition), (definition), nullptr)
LAZY_VOID(JSClassRelease, (JSClassRef cls), (cls))
LAZY(JSObjectMake, JSObjectRef, (JSContextRef ctx, JSClassRef cls, void* data), (ctx, cls, data), nullptr)
LAZY(JSObjectGetPrivate, void*, (JSObjectRef object), (object), nullptr)
LAZY(JSObjectGetProperty, JSValueRef,
     (JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef* exception),
     (ctx, object, name, exception), nullptr)
LAZY_VOID(JSObjectSetProperty,
          (JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value,
           JSPropertyAttributes attributes, JSValueRef* exception),
          (ctx, object, name, value, attributes, exception))
LAZY(JSObjectIsFunction, bool, (JSContextRef ctx, JSObjectRef object), (ctx, object), false)
LAZY(JSObjectCallAsFunction, JSValueRef,
     (JSContextRef ctx, JSObjectRef object, JSObjectRef this_object, size_t argc, const JSValueRef argv[],
      JSValueRef* exception),
     (ctx, object, this_object, argc, argv, exception), nullptr)
LAZY(JSEvaluateScript, JSValueRef,
     (JSContextRef ctx, JSStringRef script, JSObjectRef this_object, JSStringRef source_url, int line,
      JSValueRef* exception),
     (ctx, script, this_object, source_url, line, exception), nullptr)
LAZY(JSValueIsObject, bool, (JSContextRef ctx, JSValueRef value), (ctx, value), false)
LAZY(JSValueIsUndefined, bool, (JSContextRef ctx, JSValueRef value), (ctx, value), true)
LAZY(JSValueToObject, JSObjectRef, (JSContextRef ctx, JSValueRef value, JSValueRef* exception),
     (ctx, value, exception), nullptr)
LAZY(JSValueToStringCopy, JSStringRef, (JSContextRef ctx, JSValueRef value, JSValueRef* exception),
     (ctx, value, exception), nullptr)
LAZY(JSValueMakeString, JSValueRef, (JSContextRef ctx, JSStringRef text), (ctx, text), nullptr)
LAZY(JSValueMakeUndefined, JSValueRef, (JSContextRef ctx), (ctx), nullptr)
LAZY(JSStringCreateWithUTF8CString, JSStringRef, (const char* text), (text), nullptr)
LAZY_VOID(JSStringRelease, (JSStringRef text), (text))
LAZY(JSStringGetMaximumUTF8CStringSize, size_t, (JSStringRef text), (text), 0)
LAZY(JSStringGetUTF8CString, size_t, (JSStringRef text, char* buffer, size_t size), (text, buffer, size), 0)
