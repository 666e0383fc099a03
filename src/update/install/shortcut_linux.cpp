#include "update/install/shortcut.h"

#include "base/utils.h"

namespace kestro::os {
namespace {

// A string value of a desktop entry: no raw line break may end the line early.
std::string EscapeValue(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// Exec is a command line: the path is quoted, the characters the quoting rules reserve
// get a backslash and a field code sign is doubled, so any path starts exactly itself.
std::string QuoteExec(const std::string &path)
{
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    quoted += '"';
    return EscapeValue(quoted);
}

} // namespace

std::string ShortcutPath(const Shortcut &shortcut)
{
    return shortcut.folder + "/" + shortcut.name + ".desktop";
}

bool SaveShortcut(const Shortcut &shortcut, std::string *errorText)
{
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=" +
                       EscapeValue(shortcut.name) + "\nComment=" + EscapeValue(shortcut.description) +
                       "\nExec=" + QuoteExec(shortcut.target) + "\nPath=" + EscapeValue(shortcut.workingFolder) + "\n";
    if (!shortcut.icon.empty())
        text += "Icon=" + EscapeValue(shortcut.icon) + "\n";
    text += "Terminal=false\n";
    // Desktops start only launchers that are marked executable.
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther;
    QString error;
    const bool saved = WriteFileAtomically(QString::fromStdString(ShortcutPath(shortcut)),
                                           QByteArray::fromStdString(text), mode, &error);
    if (!saved && errorText)
        *errorText = error.toStdString();
    return saved;
}

} // namespace kestro::os
