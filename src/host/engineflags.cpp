#include "host/engineflags.h"

#include <QtGlobal>

#include <utility>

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

namespace {
struct Saved {
    bool set = false;    // SetLauncherEngineFlags ran and nothing was put back yet
    bool existed = false;
    QByteArray value;
};
Saved &TheSaved()
{
    static Saved saved;
    return saved;
}
} // namespace

void SetLauncherEngineFlags()
{
    Saved &saved = TheSaved();
    saved = {true, qEnvironmentVariableIsSet(kVariable), qgetenv(kVariable)};
    qputenv(kVariable, WithLauncherEngineFlags(saved.value));
}

void RestoreEngineFlags()
{
    Saved &saved = TheSaved();
    if (!std::exchange(saved.set, false))
        return;
    if (saved.existed)
        qputenv(kVariable, saved.value);
    else
        qunsetenv(kVariable);
}

} // namespace kestro
