#pragma once
// Bytes that stand in for a file's: the same size and seed give the same bytes on every
// run, and different seeds unrelated ones. They look random (values over the whole byte
// range, no repeats or runs), so a compressor, a patch or a block's padding finds nothing
// to use but what a test puts in on purpose.

#include <QByteArray>
#include <QtGlobal>

namespace kestro::test {

QByteArray TestBytes(qsizetype size, quint32 seed = 1);

} // namespace kestro::test
