#include "game/globalhotkey.h"

#include <windows.h>

namespace kestro {

namespace {
constexpr wchar_t kWindowClass[] = L"KestroGlobalHotKey";
constexpr int kHotKeyId = 1;
} // namespace

// A message-only window owns the hot key: WM_HOTKEY reaches it through whatever loop
// dispatches this thread's messages (Qt's, on the UI thread). Lock keys do not matter to
// RegisterHotKey, so one registration covers them all.
class GlobalHotKey::Impl final {
public:
    explicit Impl(std::function<void()> onPressed) : m_onPressed(std::move(onPressed))
    {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Impl::windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        ::RegisterClassExW(&wc); // fails harmlessly when an earlier object registered it
        m_window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (!m_window)
            return;
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // MOD_NOREPEAT: a held key toggles once, as one press.
        m_active = ::RegisterHotKey(m_window, kHotKeyId, MOD_NOREPEAT, VK_F9) != 0;
    }

    ~Impl()
    {
        if (!m_window)
            return;
        if (m_active)
            ::UnregisterHotKey(m_window, kHotKeyId);
        ::DestroyWindow(m_window);
    }

    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    bool m_active = false;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_HOTKEY && wParam == kHotKeyId) {
            auto *self = reinterpret_cast<Impl *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self && self->m_onPressed)
                self->m_onPressed();
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    std::function<void()> m_onPressed;
    HWND m_window = nullptr;
};

GlobalHotKey::GlobalHotKey(std::function<void()> onPressed) : m_impl(std::make_unique<Impl>(std::move(onPressed))) {}

GlobalHotKey::~GlobalHotKey() = default;

bool GlobalHotKey::isActive() const
{
    return m_impl->m_active;
}

} // namespace kestro
