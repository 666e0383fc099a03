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
    return "";
}
} // namespace

QString RelaunchCommand::Build(RelaunchVerb verb, const QString &executablePath)
{
    return QString::fromLatin1(kTag) + ' ' + QString::fromLatin1(VerbText(verb)) + ' ' + QuoteArgument(executablePath);
}

QString RelaunchCommand::QuoteArgument(const QString &text)
{
    QString out = QStringLiteral("\"");
    qsizetype slashes = 0;
    for (const QChar c : text) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        if (c == '"')
            out += QString(slashes * 2 + 1, '\\');
        else
            out += QString(slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Before the closing quote, trailing backslashes are doubled too.
    out += QString(slashes * 2, '\\');
    out += '"';
    return out;
}

QStringList SplitCommandLine(const QString &commandLine)
{
    QStringList tokens;
    QString current;
    bool inToken = false;
    bool inQuotes = false;
    const qsizetype n = commandLine.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = commandLine[i];
        if (!inQuotes && (c == ' ' || c == '\t')) {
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
            if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
                current += '"';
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
    if (args.size() <= 1)
        return result;
    if (!SameFolder(FolderOf(modulePath), dataFolder)) {
        result.kind = StartKind::LoginWithoutCheck;
        return result;
    }
    result.kind = StartKind::ReplaceAndRelaunch;
    result.copyTarget = args.size() == 2 ? readInstalledPath() : args[2];
    return result;
}

} // namespace kestro
