#pragma once
// Ids of the dialogs and their controls. Each widget carries its id, in decimal, as its
// object name, so the numbers stay the ones the dialog templates used.

#include <QString>

namespace kestro {

enum class ControlId : int {
    ClientWindow = 102,
    TrayIcon = 128,
    StartWindow = 147,
    LoginDialog = 148,
    UpdateDialog = 149,
    CacheCleaner = 150,

    ClientMovie = 1000,

    // Login dialog: picture buttons, the page, the movie.
    LoginOfficialSite = 1005,
    LoginRecharge = 1006,
    LoginForum = 1007,
    LoginService = 1008,
    LoginMinimize = 1009,
    LoginClose = 1010,
    LoginBrowser = 1011,
    LoginUserInfo = 1031,

    // Update dialog: the two pages, picture buttons, captions and texts.
    UpdateNotice = 1012,
    UpdateProgress = 1013,
    UpdateOfficialSite = 1014,
    UpdateRecharge = 1015,
    UpdateForum = 1016,
    UpdateService = 1017,
    UpdateMinimize = 1018,
    UpdateClose = 1019,
    SizeCaption = 1020,
    SizeText = 1021,
    SpeedCaption = 1022,
    SpeedText = 1023,
    DownloadCaption = 1024,

    // Cache cleaner.
    CleanBrowserBox = 1025,
    CleanFlashBox = 1026,
    CleanWordEdit = 1027,
    CleanStartButton = 1028,
    CleanPrompt = 1029,
    CleanBusyNotice = 1030,

    GameBrowser = 1032,
};

inline QString ObjectName(ControlId id)
{
    return QString::number(static_cast<int>(id));
}

} // namespace kestro
