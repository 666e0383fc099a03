#pragma once

#include <utility>

namespace kestro {

// Runs a window's one-time set-up just before it is first shown, as a dialog's
// initialisation ran once its window existed. Call from setVisible.
class FirstShow final {
public:
    template <typename Init> void run(bool visible, Init &&init)
    {
        if (!visible || m_done)
            return;
        m_done = true;
        std::forward<Init>(init)();
    }

private:
    bool m_done = false;
};

} // namespace kestro
