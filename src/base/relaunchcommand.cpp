/*
 * Builds the tagged relaunch command line, splits command lines into tokens by the Windows argv
 * rules, and classifies a starting process by its arguments. SplitCommandLine reads the program
 * name by simpler rules first, then a character loop tracks whether a token is open and whether it
 * is inside quotes. ClassifyStart looks only at the token count and the executable's folder.
 */
#include "base/relaunchcommand.h"

#include "base/utils.h"

namespace kestro {

namespace {
const char *VerbText(RelaunchVerb verb)
{
    switch (verb) {
    case RelaunchVerb::StartNewVersion: return "StartNewVersion";
    case RelaunchVerb::ReStart: return "ReStart";
    case RelaunchVerb::Refresh: return "refresh";
    case RelaunchVerb::ExitGameToLogin: return "ExitGameToLogin";
    case RelaunchVerb::StartTempPathFile: return "StartTempPathFile";
    }
    // Reached only for a value outside the named cases, and gives an empty verb.
    return "";
}
} // namespace

QString RelaunchCommand::Build(RelaunchVerb verb, const QString &executablePath)
{
    // For example, Refresh and /opt/k/run give: Kestro1.0 refresh "/opt/k/run".
    return QString::fromLatin1(kTag) + ' ' + QString::fromLatin1(VerbText(verb)) + " \"" + executablePath + '"';
}

QStringList SplitCommandLine(const QString &commandLine)
{
    QStringList tokens;
    const qsizetype n = commandLine.size();
    if (n == 0)
        return tokens;
    // The program name first: a leading blank makes it empty, backslashes are literal,
    // quotes group and a closing quote ends it.
    qsizetype i = 0;
    QString current;
    if (commandLine[0] == '"') {
        for (i = 1; i < n && commandLine[i] != '"'; ++i)
            current += commandLine[i];
        // Skips the closing quote; with an unterminated quote i is already n and stays there.
        i = qMin(i + 1, n);
    } else {
        for (; i < n && commandLine[i] != ' ' && commandLine[i] != '\t'; ++i)
            current += commandLine[i];
    }
    tokens << current;
    current.clear();
    bool inToken = false;
    bool inQuotes = false;
    while (i < n) {
        const QChar c = commandLine[i];
        if (!inQuotes && (c == ' ' || c == '\t')) {
            // inToken, not whether current is empty, decides, so a lone pair of quotes still
            // yields an empty token.
            if (inToken) {
                tokens << current;
                current.clear();
                inToken = false;
            }
            ++i;
            continue;
        }
        inToken = true;
        if (c == '\\') {
            qsizetype slashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++slashes;
                ++i;
            }
            // Worked: three backslashes then a quote give one backslash and a literal quote; four
            // backslashes then a quote give two, and the quote is left to toggle quoting on the
            // next pass.
            if (i < n && commandLine[i] == '"') {
                current += QString(slashes / 2, '\\');
                if (slashes % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                current += QString(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // "" inside quotes: a literal quote, and the quoted run ends.
            if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
                current += '"';
                inQuotes = false;
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inToken)
        tokens << current;
    return tokens;
}

StartKind ClassifyStart(const QStringList &args, const QString &modulePath, const QString &dataFolder,
                        const std::function<QString()> &readInstalledPath)
{
    StartKind result;
    // Only argv[0], or an empty list, leaves kind Normal with an empty copy target.
    if (args.size() <= 1)
        return result;
    if (FolderOf(modulePath) != dataFolder) {
        result.kind = StartKind::LoginWithoutCheck;
        return result;
    }
    result.kind = StartKind::ReplaceAndRelaunch;
    // A third token names the target directly; any further tokens are ignored.
    result.copyTarget = args.size() == 2 ? readInstalledPath() : args[2];
    return result;
}

} // namespace kestro
