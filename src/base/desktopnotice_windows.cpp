/*
 * Tells the player through a blocking error message box, which returns zero only on failure.
 */
#include "base/desktopnotice.h"

#include "base/widetext_windows.h"

#include <windows.h>

namespace kestro::os {

bool NotifyDesktop(const std::string &title, const std::string &body)
{
    return ::MessageBoxW(nullptr, Wide(body).c_str(), Wide(title).c_str(), MB_OK | MB_ICONERROR) != 0;
}

} // namespace kestro::os
