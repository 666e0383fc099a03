#pragma once
// Every cookie of a web profile, known to the launcher so the cache cleaner can pick the
// ones it deletes. The engine's store only announces changes (and its "load all" call
// announces nothing in this Qt), so the ledger reads the cookies the profile had stored
// on disk when it was attached and follows every change after that.
//
// One ledger per profile, a child of its cookie store; UI thread only.

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>

class QWebEngineProfile;

namespace kestro {

class CCookieLedger final : public QObject {
    Q_OBJECT
public:
    // The profile's ledger, attached on first use.
    static CCookieLedger *forStore(QWebEngineProfile *profile);

    QList<QNetworkCookie> cookies() const { return m_cookies.values(); }

    // The cookies of a profile's database file: name, value, domain, path, flags and
    // expiry. The file is copied first, because the engine keeps it locked. Empty when it
    // is missing or unreadable.
    static QList<QNetworkCookie> readCookieDatabase(const QString &path);

private:
    explicit CCookieLedger(QWebEngineProfile *profile);
    static QByteArray cookieKey(const QNetworkCookie &c);
    QHash<QByteArray, QNetworkCookie> m_cookies;
};

} // namespace kestro
