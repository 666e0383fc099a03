#pragma once
// UTF-8 <-> UTF-16 at the Windows edge of the OS seams. Paths cross the seams with '/'
// as the separator, as Qt keeps them; the Win32 calls get '\'.

#include <string>
#include <windows.h>

namespace kestro::os {

inline std::wstring Wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string Utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A seam path as Win32 wants it: UTF-16 with '\' separators.
inline std::wstring NativePath(const std::string &path)
{
    std::wstring w = Wide(path);
    for (auto &c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

// A Win32 path as the seams give it: UTF-8 with '/' separators.
inline std::string SeamPath(const std::wstring &path)
{
    std::string s = Utf8(path);
    for (auto &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

} // namespace kestro::os
