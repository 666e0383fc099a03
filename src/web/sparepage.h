#pragma once
// The page the web engine readies at start (host/webbrowser2.h) and who may have it. With a
// verified stored manifest, the page loads that manifest's login page, hidden and with no
// owner, while the fresh manifest travels; a dropped page costs one request to the login
// server. Only the login browser for that same page may take it, and only when this start
// fetched and accepted its manifest and goes on to the login.

#include <QString>
#include <QtGlobal>

namespace kestro {

// Both name the same http or https page.
bool SamePage(const QString &a, const QString &b);

// The page the readied page may start on: the stored manifest's loginweb when the stored
// signature verified and serial is not below floor; empty otherwise (it stays blank).
QString HeldLoginPage(bool verified, const QString &serial, quint64 floor, const QString &loginweb);

// What the update decision left behind, as far as the held page is concerned.
struct StartOutcome {
    bool isCurrent = false;  // the login dialog comes next
    bool fetched = false;    // this start's manifest arrived and was accepted
    bool quitPosted = false; // the start ends before any window shows
    QString loginweb;        // the accepted manifest's
};

// Whether the page held on heldUrl may wait for the login dialog.
bool KeepHeldPage(const QString &heldUrl, const StartOutcome &outcome);

struct SpareState {
    bool exists = false;
    bool ready = false; // a blank page: its "about:blank" has loaded
    QString heldUrl;    // empty: a blank page
};

enum class SpareUse {
    MakeOwn,   // nothing readied: the browser makes its own page
    TakeBlank, // a loaded blank page: any browser takes it
    TakeHeld,  // held on the browser's first page, loaded or still loading: it goes on from there
    Drop,      // not for this browser, or not usable yet: dropped unseen; the browser makes its own
};

// firstPage: the page the new browser loads first; empty when it names none.
SpareUse ChooseSpareUse(const SpareState &spare, const QString &firstPage);

} // namespace kestro
