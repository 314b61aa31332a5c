// libcurl, opened the first time the program calls it. Linked directly, it
// and the two dozen libraries it needs (TLS, Kerberos, LDAP, SSH, IDN, ...)
// are loaded and relocated at every start, although most runs make no
// request at all. The programs link these definitions of the functions
// they call instead; each passes the call on to libcurl's own. When libcurl
// cannot be opened, it is named once on standard error and every call fails
// as libcurl reports a failure, with the cause as the failure's text.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/SharedLibrary.h"
#include "platform/network/Curl.h"

namespace {

#define PELLOR_CURL_FUNCTIONS(X) \
  X(curl_global_init)            \
  X(curl_free)                   \
  X(curl_easy_init)              \
  X(curl_easy_cleanup)           \
  X(curl_easy_perform)           \
  X(curl_easy_setopt)            \
  X(curl_easy_getinfo)           \
  X(curl_easy_strerror)          \
  X(curl_slist_append)           \
  X(curl_slist_free_all)         \
  X(curl_multi_init)             \
  X(curl_multi_cleanup)          \
  X(curl_multi_add_handle)       \
  X(curl_multi_remove_handle)    \
  X(curl_multi_perform)          \
  X(curl_multi_poll)             \
  X(curl_multi_wakeup)           \
  X(curl_multi_info_read)        \
  X(curl_multi_strerror)         \
  X(curl_share_init)             \
  X(curl_share_cleanup)          \
  X(curl_share_setopt)           \
  X(curl_url)                    \
  X(curl_url_cleanup)            \
  X(curl_url_get)                \
  X(curl_url_set)

struct Curl {
  PELLOR_CURL_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
};

const platform::SharedLibrary<Curl>& library() {
  static const platform::NoDestructor<platform::SharedLibrary<Curl>> curl(
      PELLOR_CURL_LIBRARY, [](const platform::LibrarySymbols& find, Curl& table) { PELLOR_CURL_FUNCTIONS(PELLOR_LIBRARY_FIND) });
  return *curl;
}

const Curl* curl() { return library().table(); }

const char* failure() { return library().failure()->c_str(); }

}  // namespace

namespace platform::network {

std::optional<std::string> curlUnavailable() { return library().failure(); }

}  // namespace platform::network

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* real = curl();
  return real ? real->curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* pointer) {
  const Curl* real = curl();
  if (real) real->curl_free(pointer);
}

CURL* curl_easy_init() {
  const Curl* real = curl();
  return real ? real->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  const Curl* real = curl();
  if (real) real->curl_easy_cleanup(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  const Curl* real = curl();
  return real ? real->curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

// curl declares its variadic calls with an enum as the last named
// parameter. Each of those enums has int's size and is passed as an int, so
// va_start finds the variable arguments where it looks; clang warns of the
// promotion all the same.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int) &&
              sizeof(CURLSHoption) == sizeof(int));
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// An option's value is a long, an object or a callback, or a curl_off_t, as
// the range of its number says; it is passed on as that type.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Curl* real = curl();
  if (!real) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real->curl_easy_setopt(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = real->curl_easy_setopt(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = real->curl_easy_setopt(handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real->curl_easy_setopt(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = real->curl_easy_setopt(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// Every piece of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Curl* real = curl();
  if (!real) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = real->curl_easy_getinfo(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl* real = curl();
  return real ? real->curl_easy_strerror(code) : failure();
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const Curl* real = curl();
  return real ? real->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  const Curl* real = curl();
  if (real) real->curl_slist_free_all(list);
}

CURLM* curl_multi_init() {
  const Curl* real = curl();
  return real ? real->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const Curl* real = curl();
  return real ? real->curl_multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const Curl* real = curl();
  return real ? real->curl_multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const Curl* real = curl();
  return real ? real->curl_multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const Curl* real = curl();
  return real ? real->curl_multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready) {
  const Curl* real = curl();
  return real ? real->curl_multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  const Curl* real = curl();
  return real ? real->curl_multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  const Curl* real = curl();
  return real ? real->curl_multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  const Curl* real = curl();
  return real ? real->curl_multi_strerror(code) : failure();
}

CURLSH* curl_share_init() {
  const Curl* real = curl();
  return real ? real->curl_share_init() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const Curl* real = curl();
  return real ? real->curl_share_cleanup(share) : CURLSHE_INVALID;
}

// What is shared is an int (a curl_lock_data); the lock functions are
// callbacks; the user data an object.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const Curl* real = curl();
  if (!real) return CURLSHE_INVALID;
  va_list arguments;
  va_start(arguments, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      result = real->curl_share_setopt(share, option, va_arg(arguments, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      result = real->curl_share_setopt(share, option, va_arg(arguments, void (*)()));
      break;
    default:
      result = real->curl_share_setopt(share, option, va_arg(arguments, void*));
      break;
  }
  va_end(arguments);
  return result;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLU* curl_url() {
  const Curl* real = curl();
  return real ? real->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  const Curl* real = curl();
  if (real) real->curl_url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  const Curl* real = curl();
  return real ? real->curl_url_get(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  const Curl* real = curl();
  return real ? real->curl_url_set(url, what, part, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
