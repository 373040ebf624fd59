// libcurl, loaded on first use. The HTTP client library pulls about thirty more shared libraries
// (TLS, Kerberos, LDAP, IDN ...) into every start of the program, though most commands never open a
// connection. The program links these forwarding functions instead of the library; the first call
// loads it, and each function is looked up once. A libcurl function not forwarded here fails the link:
// add its line.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "libs/platform/lazy/lazy_library.h"

namespace {

void* curl_library() {
  static void* handle = platform::lazy::open_library(LAZY_CURL_SONAME);
  return handle;
}

#define LAZY(name, ret, params, args, fallback) \
  PLATFORM_LAZY(curl_library(), name, ret, params, args, fallback)
#define LAZY_VOID(name, params, args) PLATFORM_LAZY_VOID(curl_library(), name, params, args)

}  // namespace

LAZY(curl_global_init, CURLcode, (long flags), (flags), CURLE_FAILED_INIT)
LAZY(curl_easy_init, CURL*, (void), (), nullptr)
LAZY(curl_easy_perform, CURLcode, (CURL * h), (h), CURLE_FAILED_INIT)
LAZY_VOID(curl_easy_cleanup, (CURL * h), (h))
LAZY(curl_easy_strerror, const char*, (CURLcode c), (c), "libcurl could not be loaded")
LAZY(curl_slist_append, curl_slist*, (curl_slist * l, const char* s), (l, s), nullptr)
LAZY_VOID(curl_slist_free_all, (curl_slist * l), (l))
LAZY(curl_mime_init, curl_mime*, (CURL * h), (h), nullptr)
LAZY_VOID(curl_mime_free, (curl_mime * m), (m))
LAZY(curl_mime_addpart, curl_mimepart*, (curl_mime * m), (m), nullptr)
LAZY(curl_mime_name, CURLcode, (curl_mimepart * p, const char* n), (p, n), CURLE_FAILED_INIT)
LAZY(curl_mime_filename, CURLcode, (curl_mimepart * p, const char* n), (p, n), CURLE_FAILED_INIT)
LAZY(curl_mime_type, CURLcode, (curl_mimepart * p, const char* t), (p, t), CURLE_FAILED_INIT)
LAZY(curl_mime_data, CURLcode, (curl_mimepart * p, const char* d, size_t n), (p, d, n), CURLE_FAILED_INIT)
LAZY(curl_mime_data_cb, CURLcode,
     (curl_mimepart * p, curl_off_t size, curl_read_callback r, curl_seek_callback s, curl_free_callback f,
      void* arg),
     (p, size, r, s, f, arg), CURLE_FAILED_INIT)
LAZY_VOID(curl_free, (void* p), (p))
LAZY(curl_url, CURLU*, (void), (), nullptr)
LAZY_VOID(curl_url_cleanup, (CURLU * u), (u))
LAZY(curl_url_get, CURLUcode, (CURLU * u, CURLUPart w, char** p, unsigned int fl), (u, w, p, fl),
     CURLUE_OUT_OF_MEMORY)
LAZY(curl_url_set, CURLUcode, (CURLU * u, CURLUPart w, const char* p, unsigned int fl), (u, w, p, fl),
     CURLUE_OUT_OF_MEMORY)

LAZY(curl_easy_header, CURLHcode,
     (CURL * h, const char* name, size_t index, unsigned int origin, int request, curl_header** hout),
     (h, name, index, origin, request, hout), CURLHE_NOT_BUILT_IN)
LAZY(curl_easy_nextheader, curl_header*, (CURL * h, unsigned int origin, int request, curl_header* prev),
     (h, origin, request, prev), nullptr)
LAZY(curl_easy_escape, char*, (CURL * h, const char* s, int n), (h, s, n), nullptr)
LAZY(curl_easy_unescape, char*, (CURL * h, const char* s, int n, int* out), (h, s, n, out), nullptr)
LAZY_VOID(curl_easy_reset, (CURL * h), (h))
LAZY_VOID(curl_global_cleanup, (void), ())
LAZY(curl_version, char*, (void), (), nullptr)

// The variadic two take exactly one argument after the option, whose type the option's number range
// tells; it is read as that type and passed on.
extern "C" CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  static std::atomic<Fn> slot{nullptr};
  Fn f = platform::lazy::resolve(slot, curl_library(), "curl_easy_setopt");
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    long v = va_arg(ap, long);
    rc = f(h, option, v);
  } else if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) {
    using AnyFn = void (*)();
    AnyFn v = va_arg(ap, AnyFn);
    rc = f(h, option, v);
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    curl_off_t v = va_arg(ap, curl_off_t);
    rc = f(h, option, v);
  } else {
    void* v = va_arg(ap, void*);
    rc = f(h, option, v);
  }
  va_end(ap);
  return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  static std::atomic<Fn> slot{nullptr};
  Fn f = platform::lazy::resolve(slot, curl_library(), "curl_easy_getinfo");
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every kind of information is written through a pointer
  va_end(ap);
  return f(h, info, out);
}
