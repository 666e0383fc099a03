#pragma once
// Qt-free, so the OS sides can use it too.

#include <string>
#include <string_view>

namespace kestro {

// text without its leading and trailing blanks: space, tab, CR and LF.
constexpr std::string_view Trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The same as an owned string, safe on temporaries.
inline std::string Trim(const std::string &text)
{
    return std::string(Trim(std::string_view(text)));
}

} // namespace kestro
