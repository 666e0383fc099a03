#pragma once
// The start-up sequence (InitInstance), with the pieces a test program
// needs to set: the update decision on the start window, the start window run modally,
// then, when the login left a game URL, the game window run modally. A quit request
// posted on the way ends whatever runs and skips what follows.

#include <QString>
#include <QStringList>

namespace kestro {

class CGameKestroApp;

struct StartOptions {
    QStringList args;        // the command line as received, argv[0] included
    QString updatePublicKey; // the key manifest signatures are checked against; empty: CAgent's
};

// Returns the process exit code.
int RunStartSequence(CGameKestroApp &app, const StartOptions &options);

// The sequence as the executable runs it: the process's own arguments and the channel's key.
int InitInstance(CGameKestroApp &app);

} // namespace kestro
