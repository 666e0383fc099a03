#pragma once
// Pages that live on the update server's host, found from the channel's base URL.

#include <QString>

namespace kestro {

// "scheme://host[:port]" of the update base URL; empty when it has no http(s) scheme or host.
QString UpdateServerOrigin(const QString &updateBaseUrl);

// The page the progress animation runs in and the hidden user-info movie (empty when the
// base URL is unusable).
inline constexpr char kProgressPagePath[] = "/updates/mirelo/RedSWF/MRSwf.html";
inline constexpr char kUserInfoMoviePath[] = "/support/GetUserInfo.swf";
QString ProgressPageUrl(const QString &updateBaseUrl);
QString UserInfoMovieUrl(const QString &updateBaseUrl);

} // namespace kestro
