#pragma once
// OS seam: a word to the player when the launcher cannot open any window of its own, through
// the desktop's notification service (Linux: org.freedesktop.Notifications on the session
// bus, spoken through libsystemd's sd-bus, loaded only then; Windows: a message box).
// Qt-free; desktopnotice_linux.cpp, desktopnotice_windows.cpp.

#include <string>

namespace kestro::os {

// title and body in UTF-8. Blocks until the desktop has answered; false when there is no
// service, or it refused.
bool NotifyDesktop(const std::string &title, const std::string &body);

} // namespace kestro::os
