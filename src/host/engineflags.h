#pragma once
// The web engine's command-line switches for the launcher, passed the one way the engine
// reads them besides argv (which the update decision reads): QTWEBENGINE_CHROMIUM_FLAGS.
//
// - --renderer-process-limit=1: the login page and its hidden movie share one renderer
//   instead of one each (this engine keeps cross-site frames in one process anyway).
// - --js-flags=--wasm-lazy-compilation,--liftoff-only: the movie player is a large
//   WebAssembly module of which a movie uses little; compiling only what runs, with the
//   baseline compiler, halves the renderer's memory. Script is unaffected.
// - --disable-features=AudioServiceOutOfProcess: a movie's sound needs no process of its own.

#include <QByteArray>

namespace kestro {

// existing with the launcher's switches appended; unchanged when it has them already (a
// relaunched launcher inherits them), so they never pile up.
QByteArray WithLauncherEngineFlags(const QByteArray &existing);

// Sets QTWEBENGINE_CHROMIUM_FLAGS for this process. Call in main before any other thread
// runs: the environment is not safe to change while others may read it.
void SetLauncherEngineFlags();
// Puts back what the variable held before SetLauncherEngineFlags (nothing when it was not
// called), once the engine has read it: a browser the launcher opens for a site link must
// not inherit the switches. Call on the UI thread when the launcher's own workers are done;
// the change is made in place (a value replaced or a name removed), so the engine's
// threads never read freed memory.
void RestoreEngineFlags();

} // namespace kestro
