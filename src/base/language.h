#pragma once
#include <QString>

namespace kestro {

// The 46 UI texts, cited everywhere by index.
class CLanguage {
public:
    virtual ~CLanguage() = default;
    static constexpr int kCount = 46;
    // An index outside 0..45 gives an empty string.
    static QString GetString(int index);
};

} // namespace kestro
