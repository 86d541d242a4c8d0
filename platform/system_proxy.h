#pragma once
// The proxy the operating system's own settings name, for the setting "系统代理". On POSIX
// systems that is the environment (http_proxy, https_proxy, all_proxy, no_proxy), which libcurl
// reads by itself; on Windows it is the Internet Options proxy of the current user, and the
// environment where Internet Options name none.
#include <string>

namespace platform {

struct SystemProxy {
    // True: leave it to libcurl and the environment; false: `url`, or no proxy when it is empty.
    bool fromEnvironment = true;
    std::string url;     // "http://host:port" or "socks4a://host:port"
    std::string bypass;  // hosts reached directly, as libcurl's comma-separated no-proxy list
};

SystemProxy systemProxy();

// The proxy of Internet Options' texts: `proxy` is "host:port" for every protocol, or
// "http=host:port;https=host:port;socks=host:port" per protocol (the http one is taken, else the
// https one, which is an HTTP proxy too, else the socks one); `bypass` is its ";"-separated list,
// whose "<local>" libcurl cannot express and whose "*.example.com" becomes "example.com".
SystemProxy internetOptionsProxy(const std::string& proxy, const std::string& bypass);

}  // namespace platform
