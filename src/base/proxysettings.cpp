#include "base/proxysettings.h"

#include <cstdlib>
#include <initializer_list>

namespace kestro {

namespace {

std::string FirstSet(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const char *value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

} // namespace

ProxySettings ProxySettings::FromEnvironment()
{
    ProxySettings p;
    // HTTP_PROXY in upper case is left alone, as libcurl does: a CGI server sets it from a
    // request's "Proxy:" header.
    p.http = FirstSet({"http_proxy"});
    p.https = FirstSet({"https_proxy", "HTTPS_PROXY"});
    p.all = FirstSet({"all_proxy", "ALL_PROXY"});
    p.noProxy = FirstSet({"no_proxy", "NO_PROXY"});
    return p;
}

std::string ProxySettings::proxyFor(const std::string &url) const
{
    const std::string &byScheme = url.rfind("https:", 0) == 0 ? https : url.rfind("http:", 0) == 0 ? http : all;
    return byScheme.empty() ? all : byScheme;
}

} // namespace kestro
