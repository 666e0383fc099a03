#include "base/desktopnotice.h"

#include <dlfcn.h>

namespace kestro::os {

namespace {

// The few sd-bus calls needed, as libsystemd declares them.
struct sd_bus;
struct sd_bus_message;
struct sd_bus_error {
    const char *name;
    const char *message;
    int need_free;
};
using OpenUser = int (*)(sd_bus **bus);
using CallMethod = int (*)(sd_bus *bus, const char *destination, const char *path, const char *interface,
                           const char *member, sd_bus_error *error, sd_bus_message **reply, const char *types, ...);
using BusUnref = sd_bus *(*)(sd_bus *bus);
using MessageUnref = sd_bus_message *(*)(sd_bus_message *message);
using ErrorFree = void (*)(sd_bus_error *error);

} // namespace

bool NotifyDesktop(const std::string &title, const std::string &body)
{
    // Only on this rare path: the launcher itself never needs the library.
    void *lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    const auto open = reinterpret_cast<OpenUser>(dlsym(lib, "sd_bus_open_user"));
    const auto call = reinterpret_cast<CallMethod>(dlsym(lib, "sd_bus_call_method"));
    const auto unref = reinterpret_cast<BusUnref>(dlsym(lib, "sd_bus_flush_close_unref"));
    const auto messageUnref = reinterpret_cast<MessageUnref>(dlsym(lib, "sd_bus_message_unref"));
    const auto errorFree = reinterpret_cast<ErrorFree>(dlsym(lib, "sd_bus_error_free"));
    bool told = false;
    sd_bus *bus = nullptr;
    if (open && call && unref && messageUnref && errorFree && open(&bus) >= 0) {
        sd_bus_error error{};
        sd_bus_message *reply = nullptr;
        // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        // no actions, no hints, the server's own timeout.
        told = call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i", "rover", 0u,
                    "dialog-error", title.c_str(), body.c_str(), 0, 0, -1) >= 0;
        messageUnref(reply);
        errorFree(&error);
        unref(bus);
    }
    dlclose(lib);
    return told;
}

} // namespace kestro::os
