// Another X client that holds F9 on the root window (every lock combination), as a
// program that took the key first would. Prints "ready" once it holds it, then waits to be
// killed; prints "busy" and ends when another client holds F9 already.
#include <X11/keysym.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

int main()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_key_symbols_t *syms = xcb_key_symbols_alloc(c);
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(syms, XK_F9);
    if (!codes) {
        xcb_key_symbols_free(syms);
        xcb_disconnect(c);
        return 1;
    }
    // AnyModifier: no combination is left for anyone else.
    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_ANY, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(codes);
    xcb_key_symbols_free(syms);
    if (error) {
        std::free(error);
        xcb_disconnect(c);
        std::puts("busy");
        std::fflush(stdout);
        return 2;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
