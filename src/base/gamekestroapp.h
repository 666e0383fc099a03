#pragma once
#include "base/quitrequest.h"

#include <QObject>
#include <QString>

#include <memory>

#include <utility>

namespace kestro {

// The application object: the manifest's URL slots, the game URL, the user data text and
// the quit request. One per process, created by the window stage's entry
// (kestro_ui_stage_main, app/uistagemain.cpp) after QApplication; tests make their own.
// UI thread only.
class CGameKestroApp {
public:
    static constexpr int kSlotLength = 259; // a slot holds at most this many characters

    CGameKestroApp() = default;
    virtual ~CGameKestroApp() = default;
    CGameKestroApp(const CGameKestroApp &) = delete;
    CGameKestroApp &operator=(const CGameKestroApp &) = delete;

    void SetGameUrl(const QString &url) { gameUrl = url; }
    // Writes a manifest slot, cut to kSlotLength characters.
    static void setSlot(QString &slot, const QString &value) { slot = value.left(kSlotLength); }

    QuitRequest &quitRequest() { return m_quit; }

    // Every relaunch ends this process, so a burst of relaunch commands (a page repeating
    // "reloadme", a movie repeating "ExitGameToLogin") may start one new launcher only.
    // True the first time, false ever after.
    bool takeRelaunch() { return !std::exchange(m_relaunched, true); }

    QString exeurl;
    QString loginweb;
    QString offweb;
    QString chaweb;
    QString cusweb;
    QString bbsweb;
    QString noticeweb;
    QString gameUrl;
    QString userData;
    // The hidden user-info movie until it has sent userData: it outlives the start window
    // for a while, so a quick login still gets the data into the game's report.
    std::unique_ptr<QObject> userInfoMovie;

private:
    QuitRequest m_quit;
    bool m_relaunched = false;
};

} // namespace kestro
