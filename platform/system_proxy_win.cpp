#include <windows.h>
#include <winhttp.h>

#include "platform/system_proxy.h"

namespace platform {
namespace {

std::string narrow(const wchar_t* wide) {
    if (!wide || !*wide)
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace

// Internet Options as the current user set them. Where they name no fixed proxy, the environment
// counts as it always did (libcurl reads http_proxy and the rest on Windows too), so a proxy
// set only there keeps working. An automatic configuration (a PAC script or WPAD) is not
// followed: its proxy depends on each address and needs a script engine.
SystemProxy systemProxy() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return SystemProxy{};
    SystemProxy found;
    if (config.lpszProxy && *config.lpszProxy)
        found = internetOptionsProxy(narrow(config.lpszProxy), narrow(config.lpszProxyBypass));
    for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
        if (text)
            GlobalFree(text);
    return found;
}

}  // namespace platform
