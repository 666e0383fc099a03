/*
 * Grabs F9 on the X11 root window through Qt's xcb connection, once for each combination of
 * lock-key modifier bits, and watches the native event stream for it. Impl's constructor finds
 * F9's keycode and the lock bits and grabs every combination. Only when all grabs succeed does it
 * install itself as a native event filter and become active; one refused grab releases them all.
 * The destructor undoes both only when active.
 */
#include "game/globalhotkey.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace kestro {

namespace {

// The modifier bits that hold a lock key's state: Caps is always Lock; Num and Scroll
// lie on whichever ModN the keyboard map assigns them.
std::vector<uint16_t> LockMasks(xcb_connection_t *c, xcb_key_symbols_t *syms)
{
    // num and scroll stay 0 when the reply fails or the key is unmapped; then only Lock is
    // returned.
    uint16_t num = 0, scroll = 0;
    xcb_get_modifier_mapping_reply_t *map = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (map) {
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map);
        const int perMod = map->keycodes_per_modifier;
        // The reply holds eight modifier rows of keycodes_per_modifier keycodes each, and row mod
        // stands for bit 1 << mod; for example, row 4 gives 0x10.
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < perMod; ++k) {
                const xcb_keycode_t code = codes[mod * perMod + k];
                // Zero fills the unused slots of a row.
                if (code == 0)
                    continue;
                for (int col = 0; col < 4; ++col) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms, code, col);
                    if (sym == XK_Num_Lock)
                        num = static_cast<uint16_t>(1u << mod);
                    else if (sym == XK_Scroll_Lock)
                        scroll = static_cast<uint16_t>(1u << mod);
                }
            }
        }
        std::free(map);
    }
    std::vector<uint16_t> locks{XCB_MOD_MASK_LOCK};
    if (num)
        locks.push_back(num);
    // Skipping a bit already taken keeps every generated subset distinct.
    if (scroll && scroll != num)
        locks.push_back(scroll);
    return locks;
}

} // namespace

class GlobalHotKey::Impl final : public QAbstractNativeEventFilter {
public:
    explicit Impl(std::function<void()> onPressed) : m_onPressed(std::move(onPressed))
    {
        // Without an application, or on a non-X11 platform, m_conn stays null and the object
        // inactive.
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        m_conn = x11 ? x11->connection() : nullptr;
        if (!m_conn)
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        xcb_key_symbols_t *syms = xcb_key_symbols_alloc(m_conn);
        if (!syms)
            return;
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(syms, XK_F9);
        const std::vector<uint16_t> locks = LockMasks(m_conn, syms);
        xcb_key_symbols_free(syms);
        if (!codes)
            return;
        // Only the first keycode producing F9 is grabbed and matched.
        m_keycode = codes[0];
        std::free(codes);
        if (m_keycode == 0)
            return;

        // Every subset of the lock bits, so the key works whichever locks are on.
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            uint16_t mods = 0;
            for (size_t i = 0; i < locks.size(); ++i)
                if (subset & (1u << i))
                    mods |= locks[i];
            m_combos.push_back(mods);
            m_lockBits |= mods;
        }
        bool ok = true;
        for (uint16_t mods : m_combos) {
            // owner_events 0: the press is reported on the root even when one of our own
            // windows has the focus, so the filter below sees it either way.
            xcb_void_cookie_t ck =
                xcb_grab_key_checked(m_conn, 0, m_root, mods, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // The checked request makes this wait for the server's answer to each grab.
            if (xcb_generic_error_t *err = xcb_request_check(m_conn, ck)) {
                ok = false; // BadAccess: another client holds this combination
                std::free(err);
            }
        }
        if (!ok) {
            // Also releases the combinations granted before the refusal, so none stays held.
            ungrab();
            return;
        }
        m_active = true;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~Impl() override
    {
        if (!m_active)
            return;
        QCoreApplication::instance()->removeNativeEventFilter(this);
        ungrab();
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto *ev = static_cast<xcb_generic_event_t *>(message);
        // The top bit only marks synthetic events; masking it lets those match as well.
        const uint8_t type = ev->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        auto *key = reinterpret_cast<xcb_key_press_event_t *>(ev);
        // Any modifier outside the lock bits, such as Shift or Control, means a combination that
        // was never grabbed.
        if (key->detail != m_keycode || key->event != m_root || (key->state & 0xff & ~m_lockBits) != 0)
            return false;
        // Releases are swallowed too, but only a press calls back.
        if (type == XCB_KEY_PRESS && m_onPressed)
            m_onPressed();
        return true; // ours alone: the focused window never sees a grabbed F9
    }

    bool m_active = false;

private:
    void ungrab()
    {
        for (uint16_t mods : m_combos)
            xcb_ungrab_key(m_conn, m_keycode, m_root, mods);
        // Ungrab requests are unchecked and buffered; flushing sends them at once, since no later
        // request may follow.
        xcb_flush(m_conn);
    }

    std::function<void()> m_onPressed;
    xcb_connection_t *m_conn = nullptr;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
    uint16_t m_lockBits = 0;
    std::vector<uint16_t> m_combos;
};

GlobalHotKey::GlobalHotKey(std::function<void()> onPressed) : m_impl(std::make_unique<Impl>(std::move(onPressed))) {}

GlobalHotKey::~GlobalHotKey() = default;

bool GlobalHotKey::isActive() const
{
    // The constructor always creates m_impl, so it is never null here.
    return m_impl->m_active;
}

} // namespace kestro
