#include "engine/curl_global.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace tomeloom {

void initCurlGlobally() {
    // A failed set-up leaves the flag unset (the exception leaves call_once), so a later call
    // tries again instead of handing out handles of a library that is not ready.
    static std::once_flag once;
    std::call_once(once, [] {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            throw std::runtime_error(std::string("libcurl could not be initialised: ") +
                                     curl_easy_strerror(code));
    });
}

}  // namespace tomeloom
