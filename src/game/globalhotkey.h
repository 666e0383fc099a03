#pragma once
// A system-wide hot key: F9 without modifiers, whatever the lock keys (Num, Caps,
// Scroll) are set to. Neutral header; globalhotkey_linux.cpp grabs the key on the X11
// root window. UI thread only; the callback runs on it, from the event loop.

#include <functional>
#include <memory>

namespace kestro {

class GlobalHotKey final {
public:
    // Tries to take F9. Another program holding it, or a display that offers no global
    // keys (Wayland, no X connection), leaves the object inactive; nothing is reported.
    explicit GlobalHotKey(std::function<void()> onPressed);
    // Gives the key back.
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey &) = delete;
    GlobalHotKey &operator=(const GlobalHotKey &) = delete;

    bool isActive() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kestro
