#pragma once
// Which game URL the game window will load. The URL comes from the login page, so it is
// outside input: only a web address may become the page that the movie bridge trusts.

#include <QString>

namespace kestro {

// True for an http or https URL with a host.
bool IsPlayableGameUrl(const QString &url);

} // namespace kestro
