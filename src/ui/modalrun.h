#pragma once
class QWidget;

namespace kestro {

// The modal run of a window, as the start-up sequence uses it for the start window and the
// game window.

class QuitRequest;

// Shows window and runs a local event loop until the window ends or the process-wide quit
// request is posted. A window with a parent is modal to it (the parent takes no input);
// a window without one is a plain top-level window that blocks nothing (its tray icon and
// menus keep working). A QDialog ends when it finishes (done(), which close, accept and
// reject lead to); any other widget when a close event is accepted. Hiding
// alone (a hide/restore toggle, minimising) does not end the run.
// Returns the dialog's result (0 for a plain widget), or -1 when the quit request ended the
// run; then the window is hidden without a close event. When the request is already posted
// the window is not shown and -1 comes back at once.
int RunModal(QWidget &window, QuitRequest &quit);

} // namespace kestro
