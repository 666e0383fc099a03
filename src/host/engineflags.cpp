/*
 * Builds the argument list handed to the application, in this order: main's arguments, the
 * engine-args marker unless it is already there, the white-space-split switches of the variable,
 * then the launcher's fixed switches. EngineArgv keeps that list alive as an argc/argv pair.
 */
#include "host/engineflags.h"

#include <algorithm>

namespace kestro {

QList<QByteArray> LauncherEngineSwitches()
{
    return {QByteArrayLiteral("--site-per-process"),
            QByteArrayLiteral("--js-flags=--wasm-lazy-compilation,--liftoff-only"),
            QByteArrayLiteral("--disable-features=SpareRendererForSitePerProcess")};
}

QList<QByteArray> WithLauncherEngineSwitches(const QList<QByteArray> &args, const QByteArray &variable)
{
    QList<QByteArray> out = args;
    // The engine looks for the marker without regard to case.
    const bool marked = std::any_of(args.begin() + (args.isEmpty() ? 0 : 1), args.end(), [](const QByteArray &a) {
        return a.compare(kEngineArgsMarker, Qt::CaseInsensitive) == 0;
    });
    if (!marked)
        out << QByteArray(kEngineArgsMarker);
    // simplified() trims the ends and collapses runs of white space, so "  --a \t --b " yields --a
    // and --b; an empty variable yields one empty piece, which is skipped.
    for (const QByteArray &s : variable.simplified().split(' ')) {
        if (!s.isEmpty())
            out << s;
    }
    out << LauncherEngineSwitches();
    return out;
}

EngineArgv::EngineArgv(int argc, char **argv, const QByteArray &variable)
{
    QList<QByteArray> args;
    for (int i = 0; i < argc; ++i)
        args << QByteArray(argv[i]);
    m_args = WithLauncherEngineSwitches(args, variable);
    for (QByteArray &a : m_args)
        m_pointers.push_back(a.data());
    m_pointers.push_back(nullptr);
    // Counts the arguments only, not the trailing null pointer.
    m_argc = static_cast<int>(m_args.size());
}

} // namespace kestro
