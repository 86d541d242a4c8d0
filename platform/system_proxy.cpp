/*
 * Turns the two texts of Internet Options into a proxy URL and a no-proxy list for libcurl. Both
 * texts are cut by split(); the proxy entries are sorted by protocol and one is chosen, while the
 * bypass entries are rewritten or left out one by one. Texts that name nothing usable give empty
 * strings, not an error.
 */
#include "platform/system_proxy.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {
namespace {

// Runs of separators count as one, so "a;; b" gives "a" and "b" and no part is ever empty.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string lower(std::string text) {
    // std::tolower() is undefined for negative values, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string withScheme(const std::string& address, const char* scheme) {
    if (address.find("://") != std::string::npos)
        return address;
    return std::string(scheme) + "://" + address;
}

}  // namespace

SystemProxy internetOptionsProxy(const std::string& proxy, const std::string& bypass) {
    SystemProxy found;
    found.fromEnvironment = false;
    std::string http, https, socks, all;
    for (const std::string& entry : split(proxy)) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            // An entry without "=" serves every protocol and wins over the per-protocol ones
            // wherever it stands; of several, the last one counts.
            all = entry;
            continue;
        }
        const std::string scheme = lower(entry.substr(0, equals));
        const std::string address = entry.substr(equals + 1);
        if (scheme == "http")
            http = address;
        else if (scheme == "https")
            https = address;
        else if (scheme == "socks")
            socks = address;
    }
    if (!all.empty())
        found.url = withScheme(all, "http");
    else if (!http.empty())
        found.url = withScheme(http, "http");
    else if (!https.empty())
        found.url = withScheme(https, "http");
    else if (!socks.empty())
        found.url = withScheme(socks, "socks4a");  // Internet Options' socks is SOCKS 4

    std::string hosts;
    for (std::string entry : split(bypass)) {
        if (entry == "<local>")
            continue;
        // "*." alone becomes empty here and "10.*" keeps its star, so the check below skips both.
        if (entry.rfind("*.", 0) == 0)
            entry.erase(0, 2);
        // libcurl matches whole names and their subdomains; a wildcard elsewhere it cannot.
        if (entry.empty() || entry.find('*') != std::string::npos)
            continue;
        if (!hosts.empty())
            hosts += ',';
        hosts += entry;
    }
    found.bypass = hosts;
    return found;
}

}  // namespace platform
