#include "host/engineflags.h"

#include <QtGlobal>

namespace kestro {

namespace {
constexpr char kFlags[] = "--renderer-process-limit=1 --js-flags=--wasm-lazy-compilation,--liftoff-only "
                          "--disable-features=AudioServiceOutOfProcess";
constexpr char kVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
} // namespace

QByteArray WithLauncherEngineFlags(const QByteArray &existing)
{
    if (existing.contains(kFlags))
        return existing;
    const QByteArray trimmed = existing.trimmed();
    return trimmed.isEmpty() ? QByteArray(kFlags) : trimmed + ' ' + kFlags;
}

void SetLauncherEngineFlags()
{
    qputenv(kVariable, WithLauncherEngineFlags(qgetenv(kVariable)));
}

} // namespace kestro
