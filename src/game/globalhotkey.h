#pragma once
// A system-wide hot key: F9 without modifiers, whatever the lock keys (Num, Caps,
// Scroll) are set to. Neutral header; globalhotkey_linux.cpp grabs the key on the X11
// root window. UI thread only; the callback runs on it, from the event loop.
//
// On X11 the press reaches the application's native event filter only when Qt's main
// thread is the thread of the application object. Qt takes the first thread that asks for
// its thread data as its main thread, so main claims it (QThread::currentThread()) before
// any worker touches Qt, and the window stage creates QApplication on that same thread.
// Otherwise the display's events are filtered on a worker's dispatcher and the key
// silently never arrives.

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
