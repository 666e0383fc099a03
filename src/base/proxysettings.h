#pragma once
// The proxy a transfer goes through, read from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy, as libcurl and other tools name them) on the thread that prepares
// the transfer, and handed to libcurl explicitly (base/httpclient.h). libcurl would otherwise
// read the environment on the worker thread itself, while the UI thread's libraries may
// change it.

#include <string>

namespace kestro {

struct ProxySettings {
    std::string http;    // http_proxy (lower case only, as libcurl reads it)
    std::string https;   // https_proxy or HTTPS_PROXY
    std::string all;     // all_proxy or ALL_PROXY
    std::string noProxy; // no_proxy or NO_PROXY

    // Call where no other thread may change the environment at the same moment.
    static ProxySettings FromEnvironment();
    // The proxy for a URL by its scheme, as libcurl would choose it; empty: none.
    std::string proxyFor(const std::string &url) const;
};

} // namespace kestro
