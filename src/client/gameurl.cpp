/*
 * The game URL gate, which defers wholly to IsWebUrl.
 */
#include "client/gameurl.h"

#include "web/weburl.h"

namespace kestro {

bool IsPlayableGameUrl(const QString &url)
{
    return IsWebUrl(url);
}

} // namespace kestro
