#pragma once
// The one rule for URLs the launcher opens or hands to a browser: an absolute http or
// https URL with a host, so a downloaded value can never start a program or open a file.

#include <QString>
#include <QUrl>

namespace kestro {

bool IsWebUrl(const QUrl &url);
bool IsWebUrl(const QString &url);

} // namespace kestro
