// libcurl, opened the first time the program calls it. Linked directly, it
// and the two dozen libraries it needs (TLS, Kerberos, LDAP, SSH, IDN, ...)
// are loaded and relocated at every start, although most runs make no
// request at all. The programs link these definitions of the functions
// they call instead; each looks its libcurl counterpart up once and passes
// the call on. When libcurl cannot be opened, every call fails as libcurl
// itself reports a failure.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>

namespace {

void* library() {
  static void* const handle = dlopen(PELLOR_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename Function>
Function lookUp(const char* name) {
  void* const handle = library();
  return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

// The libcurl function of the same name and type as `function`, or null.
#define PELLOR_CURL(function)                                                     \
  static const auto real = lookUp<decltype(&function)>(#function);                \
  static_assert(sizeof(real) == sizeof(void*), "a function pointer")

constexpr const char* kNotLoaded = "libcurl could not be loaded";

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  PELLOR_CURL(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* pointer) {
  PELLOR_CURL(curl_free);
  if (real) real(pointer);
}

CURL* curl_easy_init() {
  PELLOR_CURL(curl_easy_init);
  return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  PELLOR_CURL(curl_easy_cleanup);
  if (real) real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  PELLOR_CURL(curl_easy_perform);
  return real ? real(handle) : CURLE_FAILED_INIT;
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
  PELLOR_CURL(curl_easy_setopt);
  if (!real) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = real(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = real(handle, option, va_arg(arguments, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(handle, option, va_arg(arguments, curl_off_t));
  } else {
    result = real(handle, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

// Every piece of information is answered through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  PELLOR_CURL(curl_easy_getinfo);
  if (!real) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = real(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

const char* curl_easy_strerror(CURLcode code) {
  PELLOR_CURL(curl_easy_strerror);
  return real ? real(code) : kNotLoaded;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  PELLOR_CURL(curl_slist_append);
  return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  PELLOR_CURL(curl_slist_free_all);
  if (real) real(list);
}

CURLM* curl_multi_init() {
  PELLOR_CURL(curl_multi_init);
  return real ? real() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  PELLOR_CURL(curl_multi_cleanup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  PELLOR_CURL(curl_multi_add_handle);
  return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  PELLOR_CURL(curl_multi_remove_handle);
  return real ? real(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  PELLOR_CURL(curl_multi_perform);
  return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready) {
  PELLOR_CURL(curl_multi_poll);
  return real ? real(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  PELLOR_CURL(curl_multi_wakeup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  PELLOR_CURL(curl_multi_info_read);
  return real ? real(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  PELLOR_CURL(curl_multi_strerror);
  return real ? real(code) : kNotLoaded;
}

CURLSH* curl_share_init() {
  PELLOR_CURL(curl_share_init);
  return real ? real() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  PELLOR_CURL(curl_share_cleanup);
  return real ? real(share) : CURLSHE_INVALID;
}

// What is shared is an int (a curl_lock_data); the lock functions are
// callbacks; the user data an object.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  PELLOR_CURL(curl_share_setopt);
  if (!real) return CURLSHE_INVALID;
  va_list arguments;
  va_start(arguments, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      result = real(share, option, va_arg(arguments, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      result = real(share, option, va_arg(arguments, void (*)()));
      break;
    default:
      result = real(share, option, va_arg(arguments, void*));
      break;
  }
  va_end(arguments);
  return result;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLU* curl_url() {
  PELLOR_CURL(curl_url);
  return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  PELLOR_CURL(curl_url_cleanup);
  if (real) real(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  PELLOR_CURL(curl_url_get);
  return real ? real(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  PELLOR_CURL(curl_url_set);
  return real ? real(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
