#pragma once
// The web engine's command-line switches for the launcher, given to the engine as
// arguments: the engine takes what follows "--webEngineArgs" in the application's argv as
// its own. They never go through the environment, so no thread can read the environment
// while it changes, and a browser the launcher opens for a site link inherits nothing.
//
// - --site-per-process: every site in a renderer process of its own, cross-site frames
//   included, whatever the engine's default; the login page (where the password is typed),
//   its third-party frames, the movies and the game page never share one.
// - --js-flags=--wasm-lazy-compilation,--liftoff-only: the movie player is a large
//   WebAssembly module of which a movie uses little; compiling only what runs, with the
//   baseline compiler, halves its renderer's memory. Script is unaffected.
// - --disable-features=SpareRendererForSitePerProcess: with a process per site the engine
//   keeps one more renderer started in advance for the next site; the launcher's few pages
//   do not need it waiting.
// The audio service keeps its own process (the engine's default): sound is decoded
// outside the unsandboxed browser process.
//
// The update decision reads the process's own command line, so it is given main's argv as
// received, never QCoreApplication::arguments(), which holds these switches too.

#include <QByteArray>
#include <QList>

#include <vector>

namespace kestro {

inline constexpr char kEngineArgsMarker[] = "--webEngineArgs";

QList<QByteArray> LauncherEngineSwitches();

// args followed by the marker (unless args carry one already: the player's own engine
// switches then stay first), the switches of variable (QTWEBENGINE_CHROMIUM_FLAGS as the
// player set it, split at white space) and the launcher's, last, so they win.
QList<QByteArray> WithLauncherEngineSwitches(const QList<QByteArray> &args, const QByteArray &variable = {});

// The argc and argv to give QApplication: main's with the launcher's switches. QApplication
// keeps both for its life, so this outlives it.
class EngineArgv final {
public:
    EngineArgv(int argc, char **argv, const QByteArray &variable = {});
    EngineArgv(const EngineArgv &) = delete;
    EngineArgv &operator=(const EngineArgv &) = delete;

    int &argc() { return m_argc; }
    char **argv() { return m_pointers.data(); }

private:
    QList<QByteArray> m_args;
    std::vector<char *> m_pointers; // ends in a null pointer, as argv does
    int m_argc = 0;
};

} // namespace kestro
