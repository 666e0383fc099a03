#pragma once
// The command line with which the launcher starts a new copy of itself, and what the
// receiving process makes of its own command line.

#include <QString>
#include <QStringList>

#include <functional>

namespace kestro {

enum class RelaunchVerb { StartNewVersion, ReStart, Refresh, ExitGameToLogin, StartTempPathFile };

namespace RelaunchCommand {
inline constexpr char kTag[] = "Kestro1.0";
// "Kestro1.0 <verb> " + '"' + path + '"'. The path is not escaped; it holds no quote.
QString Build(RelaunchVerb verb, const QString &executablePath);
} // namespace RelaunchCommand

// Splits a command line by the CommandLineToArgvW rules. The first token is the program
// name: empty when the line starts with a blank, else up to the first blank, or between
// quotes when it starts with one; backslashes are literal there. Then blanks separate
// tokens, double quotes group, 2n backslashes before a quote give n and the quote acts,
// 2n+1 give n and a literal quote, "" inside a quoted run gives a literal quote and ends
// the run. An empty line gives no token.
QStringList SplitCommandLine(const QString &commandLine);

// What a starting process does, decided by its arguments alone.
struct StartKind {
    enum Kind {
        Normal,             // no arguments: the digest decides between login and update
        LoginWithoutCheck,  // arguments, not from the data folder: straight to the login
        ReplaceAndRelaunch, // arguments, from the data folder: copy self over copyTarget
    };
    Kind kind = Normal;
    QString copyTarget;
};

// args are the tokens of the command line (argv, argv[0] included). Running from the data
// folder means the executable's folder (up to and including its last "/") equals
// dataFolder exactly. With exactly two tokens the copy target comes from
// readInstalledPath, which is only called then.
StartKind ClassifyStart(const QStringList &args, const QString &modulePath, const QString &dataFolder,
                        const std::function<QString()> &readInstalledPath);

} // namespace kestro
