#pragma once

#include <QStringList>

namespace kestro {

// Every file of the data folder that holds update state. The cache cleaner keeps them all:
// a lost record or serial would let a replayed older manifest in, a lost lock two updates
// at once. A new update-state file is added here, and nowhere else.
QStringList UpdateStateFileNames();

} // namespace kestro
