#pragma once
// OS seam for the launcher's desktop shortcut: neutral types only (UTF-8 std::string),
// one implementation per OS (shortcut_linux.cpp: a freedesktop .desktop file).
// Nothing in this header throws.

#include <string>

namespace kestro::os {

struct Shortcut {
    std::string folder;        // where the shortcut goes, no trailing separator
    std::string name;          // base name, without the OS's extension
    std::string target;        // full path of the executable it starts
    std::string workingFolder; // the executable's folder
    std::string description;
    std::string icon; // icon file; empty for the desktop's default
};

// The file the shortcut is saved as: folder + "/" + name + the OS's extension.
std::string ShortcutPath(const Shortcut &shortcut);

// Saves the shortcut, replacing any file of the same name in one step (a reader sees the
// old or the new one, never half of it). False when it cannot be written.
bool SaveShortcut(const Shortcut &shortcut, std::string *errorText = nullptr);

} // namespace kestro::os
