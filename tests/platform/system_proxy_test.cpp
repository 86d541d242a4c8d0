// Internet Options' proxy texts as libcurl takes them; read on Windows, parsed anywhere.
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

namespace {

TEST(InternetOptionsProxy, TheHttpProxyOfEachFormAndTheBypassListLibcurlCanExpress) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* url;
        const char* hosts;
    };
    const Case cases[] = {
        {"", "", "", ""},  // no proxy set: direct
        {"10.0.0.1:8080", "", "http://10.0.0.1:8080", ""},
        {"http=10.0.0.1:8080;https=10.0.0.2:8443", "", "http://10.0.0.1:8080", ""},
        {"https=10.0.0.2:8443;ftp=10.0.0.3:21", "", "http://10.0.0.2:8443", ""},
        {"socks=10.0.0.4:1080", "", "socks4a://10.0.0.4:1080", ""},
        {"http://10.0.0.1:3128", "", "http://10.0.0.1:3128", ""},
        {"10.0.0.1:8080", "<local>;*.example.com; intranet ;10.*", "http://10.0.0.1:8080",
         "example.com,intranet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        const platform::SystemProxy found = platform::internetOptionsProxy(c.proxy, c.bypass);
        // Expected for the empty proxy text too: there the result is an empty url, still not
        // marked as coming from the environment.
        EXPECT_FALSE(found.fromEnvironment);
        EXPECT_EQ(found.url, c.url);
        EXPECT_EQ(found.bypass, c.hosts);
    }
}

}  // namespace
