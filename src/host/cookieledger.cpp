/*
 * Keeps a hash of a web profile's cookies, keyed by name, domain and path. It is seeded once from
 * a copy of the profile's SQLite cookie database on disk, then updated from the cookie store's
 * added and removed signals. forStore looks for an existing child of the store before creating a
 * ledger, so each store gets at most one, and the store owns it as its parent.
 */
#include "host/cookieledger.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <sqlite3.h>

namespace kestro {

namespace {

QString Column(sqlite3_stmt *st, int i)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    return text ? QString::fromUtf8(text) : QString();
}

// The engine counts microseconds since 1601-01-01 UTC; 0 marks a session cookie.
QDateTime FromEngineTime(qint64 micros)
{
    // Example: 13000000000000000 µs is 13000000000 s after 1601; subtracting 11644473600 gives
    // 1355526400 s after 1970. Sub-second parts are dropped.
    constexpr qint64 kEpochDelta = 11644473600LL; // seconds from 1601 to 1970
    if (micros <= 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(micros / 1000000 - kEpochDelta, Qt::UTC);
}

} // namespace

QByteArray CCookieLedger::cookieKey(const QNetworkCookie &c)
{
    // Joined with newlines, so a cookie added again with the same name, domain and path replaces
    // the earlier entry instead of adding a second one.
    return c.name() + '\n' + c.domain().toUtf8() + '\n' + c.path().toUtf8();
}

CCookieLedger *CCookieLedger::forStore(QWebEngineProfile *profile)
{
    if (!profile)
        return nullptr;
    QWebEngineCookieStore *store = profile->cookieStore();
    // Only direct children are searched, so the ledger must stay the store's immediate child for
    // this lookup to find it again.
    if (auto *existing = store->findChild<CCookieLedger *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new CCookieLedger(profile);
}

CCookieLedger::CCookieLedger(QWebEngineProfile *profile) : QObject(profile->cookieStore())
{
    // An off-the-record profile, or one without a storage path, has no database to read; its
    // ledger starts empty and learns cookies only from the signals.
    if (!profile->isOffTheRecord() && !profile->persistentStoragePath().isEmpty()) {
        for (const QNetworkCookie &c : readCookieDatabase(profile->persistentStoragePath() + "/Cookies"))
            m_cookies.insert(cookieKey(c), c);
    }
    QWebEngineCookieStore *store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie &c) { m_cookies.insert(cookieKey(c), c); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie &c) { m_cookies.remove(cookieKey(c)); });
}

QList<QNetworkCookie> CCookieLedger::readCookieDatabase(const QString &path)
{
    QList<QNetworkCookie> out;
    if (!QFile::exists(path))
        return out;
    QTemporaryDir dir;
    const QString copy = dir.path() + "/Cookies";
    // The temporary copy is deleted when dir goes out of scope, on every return below.
    if (!dir.isValid() || !QFile::copy(path, copy))
        return out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can return a handle even when opening fails, so it is closed here too; closing a
        // null handle does nothing.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt *st = nullptr;
    const char *sql = "SELECT name, value, host_key, path, is_secure, is_httponly, expires_utc FROM cookies";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QNetworkCookie c(Column(st, 0).toUtf8(), Column(st, 1).toUtf8());
            c.setDomain(Column(st, 2));
            c.setPath(Column(st, 3));
            c.setSecure(sqlite3_column_int(st, 4) != 0);
            c.setHttpOnly(sqlite3_column_int(st, 5) != 0);
            c.setExpirationDate(FromEngineTime(sqlite3_column_int64(st, 6)));
            out << c;
        }
    }
    // Reached after a failed prepare too, with st still null, which finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace kestro
