#pragma once

#include <QStringList>

namespace kestro {

// The movie player counts as installed when every one of its files is there and can be
// read; an empty list counts as missing.
bool MoviePlayerPresent(const QStringList &playerFiles);

} // namespace kestro
