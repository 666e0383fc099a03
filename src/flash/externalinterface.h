#pragma once
// The texts a movie and its host exchange: function-call requests in the
// <invoke name="..."> form and string values. Nothing in the texts of the launcher's own
// requests is escaped or unescaped; names and values pass as they are.

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace kestro {

namespace ExternalInterface {

// <invoke name="N" returntype="xml"><arguments></arguments></invoke>
QString CallMovieRequest(const QString &name);
// The one request with a string argument: GetUserData with the report text.
QString GetUserDataRequest(const QString &report);
// <string>text</string>
QString StringValue(const QString &text);

// The first string value of a request or reply, read the launcher's way: after the first
// "<string>" (or after position 7 when there is none) up to the next "</string>".
// lineFeedRule turns each backslash-n pair into a line feed first (the exit question).
QString ExtractString(const QString &text, bool lineFeedRule = false);

// FSCommand names are compared as a whole, exactly and with case.
bool IsCommand(const QString &command, const QString &name);

// The request a movie's ExternalInterface.call(name, args...) raises as FlashCall, in
// the player's form: strings as <string>, numbers as <number>, true/false/null/undefined
// as empty elements, other values as the string of their JSON. Text that a movie sends is
// escaped for XML (& < > " '), so its request stays one request.
QString MovieCallRequest(const QString &name, const QVariantList &args);

// A reply value from a movie or page as the host hands it on: a string becomes the string
// value form, a number <number>, a boolean <true/> or <false/>, nothing the empty text.
QString ReplyText(const QVariant &value);

// Splits a request of the invoke form into its function name and its string arguments
// (read as written, without unescaping). False when text is not such a request.
bool ParseRequest(const QString &request, QString *name, QStringList *args);

} // namespace ExternalInterface

} // namespace kestro
