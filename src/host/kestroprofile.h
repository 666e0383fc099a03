#pragma once
class QWebEngineProfile;

namespace kestro {

// The one persistent web profile that every web view of the launcher shares, stored under
// the data folder (GetDataFolder() + "webengine/", cache in "webcache/"), so the login's
// cookies survive a relaunch and the cache cleaner can clear its cache and cookies.
// Qt's default profile is off the record, so nothing may use it.
//
// Created on first use on the UI thread and owned by the application object; the data
// folder is read at that moment (tests set HOME before the first call).

QWebEngineProfile *KestroProfile();

} // namespace kestro
