#pragma once

#include <QString>

namespace kestro {

// An embedded browser stays hidden until its first completed page other than "about:blank"
// (compared exactly); that completion, and only that one, says "show it now".
class FirstPageLatch final {
public:
    bool pending() const { return m_pending; }
    // True exactly once: for the first url that is not "about:blank".
    bool complete(const QString &url);

private:
    bool m_pending = true;
};

} // namespace kestro
