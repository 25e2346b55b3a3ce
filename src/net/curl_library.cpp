/*
 * Loads libcurl at run time, resolves the functions the hub calls and keeps the outcome for the
 * life of the process. Callers must check the result before using a function pointer.
 */
#include "net/curl_library.hpp"

#include "platform/shared_library.hpp"

namespace qv::net {
namespace {

Result<CurlLibrary> open_curl() {
    auto library = platform::SharedLibrary::open("libcurl.so.4");
    if (!library) return library.failure();
    CurlLibrary curl;
    decltype(&::curl_global_init) global_init = nullptr;
    // The braced list is evaluated in full before the loop starts, so every lookup is made and the
    // first failure in list order is the one reported.
    for (auto found : {
             library->find("curl_global_init", global_init),
             library->find("curl_easy_init", curl.easy_init),
             library->find("curl_easy_cleanup", curl.easy_cleanup),
             library->find("curl_easy_setopt", curl.easy_setopt),
             library->find("curl_easy_perform", curl.easy_perform),
             library->find("curl_easy_getinfo", curl.easy_getinfo),
             library->find("curl_easy_strerror", curl.easy_strerror),
             library->find("curl_slist_append", curl.slist_append),
             library->find("curl_slist_free_all", curl.slist_free_all),
             library->find("curl_url", curl.url),
             library->find("curl_url_set", curl.url_set),
             library->find("curl_url_get", curl.url_get),
             library->find("curl_url_cleanup", curl.url_cleanup),
             library->find("curl_free", curl.free_text),
         }) {
        if (!found) return found.failure();
    }
    // Not thread-safe, and needed once before any other call: done here, under the static's guard.
    global_init(CURL_GLOBAL_DEFAULT);
    return curl;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
    // A failure is kept too: a library missing at the first call is not looked for again until the
    // process restarts.
    static const Result<CurlLibrary> library = open_curl();
    return library;
}

}  // namespace qv::net
