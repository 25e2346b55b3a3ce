// libcurl's functions that the hub calls, from the library opened on first use (see
// platform/shared_library.hpp for why it is not linked).
#pragma once

#include <curl/curl.h>

#include "util/result.hpp"

namespace qv::net {

struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free_text = nullptr;
};

// libcurl, opened and globally initialised by the first call (from any thread); every later call gets
// the same answer. The error says which library or function is missing.
const Result<CurlLibrary>& curl_library();

}  // namespace qv::net
