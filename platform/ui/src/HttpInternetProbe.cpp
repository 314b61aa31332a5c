/*
 * Tests whether a URL answers, using a request without a body on a detached thread; the completion
 * runs on that thread too.
 */
#include "platform/ui/HttpInternetProbe.h"

#include <curl/curl.h>

#include <thread>

namespace platform::ui {

void HttpInternetProbe::probe(std::function<void(bool)> completion) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // The URL and timeout are copied, so the thread does not need the probe to stay alive.
  std::thread([url = url_, timeout = timeout_, completion = std::move(completion)] {
    bool responded = false;
    if (initialised) {
      if (CURL* curl = curl_easy_init()) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (timeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Error statuses such as 404 count as well, since a server did answer.
        responded = rc == CURLE_OK && status > 0;
        curl_easy_cleanup(curl);
      }
    }
    if (completion) completion(responded);
  }).detach();
}

}  // namespace platform::ui
