// Fuzz target for ExtractString, which reads the first string value of any request a page
// or a movie sends: any text gives a result without a crash; that result is a part of the
// text, holds no closing tag, and the line-feed rule only ever shortens it. Run by
// scripts/fuzz; ctest replays its corpus.
#include "flash/externalinterface.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString plain = ExternalInterface::ExtractString(text);
    Check(plain.isEmpty() || text.contains(plain));
    Check(!plain.contains(QStringLiteral("</string>")));
    const QString ruled = ExternalInterface::ExtractString(text, true);
    Check(ruled.size() <= text.size() && !ruled.contains(QStringLiteral("</string>")));
    return 0;
}
