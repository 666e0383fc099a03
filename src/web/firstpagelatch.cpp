/*
 * Implements the one-shot latch: complete clears pending on the first url that is not blank and
 * returns true only then.
 */
#include "web/firstpagelatch.h"

namespace kestro {

bool FirstPageLatch::complete(const QString &url)
{
    if (!m_pending || url == QLatin1String("about:blank"))
        return false;
    m_pending = false;
    return true;
}

} // namespace kestro
