#pragma once
// The start-up sequence (InitInstance), with the pieces a test program
// needs to set: the update decision on the start window (its download and digest on worker
// threads while the UI thread starts the web engine), the start window run modally,
// then, when the login left a game URL, the game window run modally. A quit request
// posted on the way ends whatever runs and skips what follows.

#include <QString>
#include <QStringList>

#include <memory>

namespace kestro {

class CGameKestroApp;
class DecisionWork;

struct StartOptions {
    QStringList args;        // the command line as received, argv[0] included
    QString updatePublicKey; // the key manifest signatures are checked against; empty: CAgent's
    // The update decision's work when main started it already (with the same arguments
    // and key); else the sequence starts it first.
    std::shared_ptr<DecisionWork> decisionWork;
};

// Returns the process exit code.
int RunStartSequence(CGameKestroApp &app, const StartOptions &options);

// The sequence as the executable runs it: the process's own arguments as main received them
// (QCoreApplication::arguments() holds the engine's switches too) and the channel's key.
int InitInstance(CGameKestroApp &app, const QStringList &args, std::shared_ptr<DecisionWork> decisionWork = {});

} // namespace kestro
