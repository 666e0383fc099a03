#pragma once
// Downloads a movie's bytes for the player (libcurl, blocking: call it on a worker
// thread). Only http and https, redirects included; the proxy and the certificates are
// the settings given, read on the thread that started the fetch (base/httpclient.h).

#include "base/httpclient.h"

#include <QByteArray>
#include <QString>

#include <stop_token>

namespace kestro {

struct MovieFetchResult {
    bool ok = false;
    QByteArray bytes;
    QString error; // why it failed, for the log
};

// Movies larger than this are refused rather than held in memory.
inline constexpr qint64 kMaxMovieBytes = 64 * 1024 * 1024;

// Fails on any HTTP status other than 2xx, on a body that is not a movie (no FWS, CWS or
// ZWS signature) and when stop is requested.
MovieFetchResult FetchMovie(const QString &url, const HttpSettings &settings, std::stop_token stop = {});

} // namespace kestro
