/*
 * Builds and reads the XML-like invoke texts exchanged with a movie. The launcher's own requests
 * splice text in unescaped, while MovieCallRequest escapes what a movie sends; ExtractString and
 * ParseRequest read values back without unescaping. Numbers in both directions go through
 * NumberText, so whole values carry no fraction.
 */
#include "flash/externalinterface.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace kestro {

namespace ExternalInterface {

namespace {

const QString kStringOpen = QStringLiteral("<string>");
const QString kStringClose = QStringLiteral("</string>");

// Replaces the five XML-special characters with entities; "a<b" becomes "a&lt;b".
QString EscapeXml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QString NumberText(double d)
{
    // Whole values under 1e15 print as integers, 3.0 as "3"; others keep 17 significant digits so
    // the double survives the trip, 0.5 as "0.5".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 17);
}

} // namespace

QString CallMovieRequest(const QString &name)
{
    return QLatin1String("<invoke name=\"") + name +
           QLatin1String("\" returntype=\"xml\"><arguments></arguments></invoke>");
}

QString GetUserDataRequest(const QString &report)
{
    return QLatin1String("<invoke name=\"GetUserData\" returntype=\"xml\"><arguments><string>") + report +
           QLatin1String("</string></arguments></invoke>");
}

QString StringValue(const QString &text)
{
    return kStringOpen + text + kStringClose;
}

QString ExtractString(const QString &text, bool lineFeedRule)
{
    const qsizetype p = text.indexOf(kStringOpen); // -1 when absent
    // For "ab<string>hi</string>" p is 2 and n is 11, so tail is "hi</string>" and the result
    // "hi". Without "<string>" p is -1 and tail is everything after the first 7 characters; a text
    // of 7 or fewer characters leaves tail empty.
    const qsizetype n = text.size() - p - 8;
    QString tail;
    if (n >= text.size())
        tail = text;
    else if (n > 0)
        tail = text.right(n);
    if (lineFeedRule)
        tail.replace(QLatin1String("\\n"), QLatin1String("\n"));
    const qsizetype q = tail.indexOf(kStringClose);
    // An empty value "<string></string>" and a missing close tag both give an empty string.
    return q > 0 ? tail.left(q) : QString();
}

bool IsCommand(const QString &command, const QString &name)
{
    return command.compare(name, Qt::CaseSensitive) == 0;
}

QString MovieCallRequest(const QString &name, const QVariantList &args)
{
    QString out =
        QLatin1String("<invoke name=\"") + EscapeXml(name) + QLatin1String("\" returntype=\"xml\"><arguments>");
    for (const QVariant &arg : args) {
        switch (arg.typeId()) {
        case QMetaType::QString: out += StringValue(EscapeXml(arg.toString())); break;
        case QMetaType::Bool: out += arg.toBool() ? QLatin1String("<true/>") : QLatin1String("<false/>"); break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            out += QLatin1String("<number>") + NumberText(arg.toDouble()) + QLatin1String("</number>");
            break;
        case QMetaType::Nullptr: out += QLatin1String("<null/>"); break;
        case QMetaType::UnknownType: out += QLatin1String("<undefined/>"); break;
        // Lists and maps become compact JSON, so a list of 1 and "a" gives [1,&quot;a&quot;] after
        // escaping; when no JSON comes out, the variant's own string form is used.
        default: {
            const QByteArray json = QJsonDocument::fromVariant(arg).toJson(QJsonDocument::Compact);
            out += StringValue(EscapeXml(json.isEmpty() ? arg.toString() : QString::fromUtf8(json)));
        }
        }
    }
    return out + QLatin1String("</arguments></invoke>");
}

QString ReplyText(const QVariant &value)
{
    switch (value.typeId()) {
    // Unlike MovieCallRequest, a reply string is wrapped without escaping.
    case QMetaType::QString: return StringValue(value.toString());
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QLatin1String("<number>") + NumberText(value.toDouble()) + QLatin1String("</number>");
    // Null, lists and every other type give the empty text.
    default: return QString();
    }
}

bool ParseRequest(const QString &request, QString *name, QStringList *args)
{
    static const QRegularExpression whole(
        QStringLiteral(R"re(^<invoke name="([^"]*)" returntype="[^"]*"><arguments>(.*)</arguments></invoke>$)re"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression item(
        QStringLiteral(R"re((?:<string>(.*?)</string>|<number>(.*?)</number>|<(true|false|null|undefined)/>))re"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto m = whole.match(request);
    if (!m.hasMatch())
        return false;
    const QString list = m.captured(2);
    QStringList out;
    qsizetype pos = 0;
    // Each item is anchored where the previous one ended, so a blank or stray text between items
    // fails the parse.
    while (pos < list.size()) {
        const auto a =
            item.match(list, pos, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!a.hasMatch())
            return false;
        // capturedStart tells an empty string item apart from another kind; null and undefined
        // both end up as an empty string, like an empty string value.
        if (a.capturedStart(1) >= 0)
            out << a.captured(1);
        else if (a.capturedStart(2) >= 0)
            out << a.captured(2);
        else if (a.captured(3) == QLatin1String("true") || a.captured(3) == QLatin1String("false"))
            out << a.captured(3);
        else
            out << QString();
        pos = a.capturedEnd(0);
    }
    *name = m.captured(1);
    *args = out;
    // name and args are set only on this path; every failure returns before touching them.
    // Example: <string>a</string><number>2</number><null/> gives "a", "2", "".
    return true;
}

} // namespace ExternalInterface

} // namespace kestro
