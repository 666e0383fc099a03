/*
 * Checks how ProxySettings picks a proxy from the URL's scheme, and which environment variables
 * FromEnvironment reads.
 */
#include "base/proxysettings.h"

#include "support/tempenv.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

TEST(ProxySettings, ChosenByTheUrlsSchemeAsLibcurlDoes)
{
    // A proxy for the scheme wins over the entry for all schemes. With nothing set, the result is
    // empty.
    const ProxySettings set{"http://h:1", "http://s:2", "http://a:3", ""};
    const ProxySettings allOnly{"", "", "http://a:3", ""};
    EXPECT_EQ(set.proxyFor("http://x/"), "http://h:1");
    EXPECT_EQ(set.proxyFor("https://x/"), "http://s:2");
    EXPECT_EQ(allOnly.proxyFor("http://x/"), "http://a:3");
    EXPECT_EQ(allOnly.proxyFor("https://x/"), "http://a:3");
    EXPECT_EQ(ProxySettings{}.proxyFor("https://x/"), "");

    TempEnv env;
    env.set("HTTP_PROXY", "http://from-a-request-header:1"); // never taken, as libcurl never does
    // An empty lower-case http_proxy gives http no proxy, and upper-case HTTP_PROXY is not read in
    // its place. HTTPS_PROXY is read.
    env.set("http_proxy", "");
    env.set("HTTPS_PROXY", "http://s:2");
    env.unset("https_proxy");
    env.unset("all_proxy");
    env.unset("ALL_PROXY");
    const ProxySettings read = ProxySettings::FromEnvironment();
    EXPECT_EQ(read.proxyFor("http://x/"), "");
    EXPECT_EQ(read.proxyFor("https://x/"), "http://s:2");
}

} // namespace
