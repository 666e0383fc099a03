#pragma once
// The update and login dialogs' decisions, apart from widgets so they are tested without a
// display: when the progress page is told the percent, where the new executable goes, which
// site links may be opened, where the pages of the update server's host live, whether the
// movie player is there, and when an embedded browser is first shown.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace UpdateDlgRules {

// The progress page is told the percent only once this much time has passed since the
// dialog started, and only above this percent (the page's own animation covers the start).
inline constexpr std::int64_t kProgressPageDelayMs = 4000;
inline constexpr int kProgressPageMinPercent = 10;

// True when a report with percent, elapsedMs after the dialog started, goes to the page.
bool ShouldCallProgressPage(std::int64_t elapsedMs, int percent);

// Where the new executable is downloaded: the data folder (ending in "/") followed directly
// by the channel name and the launcher title. No suffix: a Linux executable has none.
QString DestinationPath(const QString &dataFolder, const QString &channelName, const QString &launcherTitle);

// A site link from the manifest is opened in the user's browser only when it is an absolute
// http or https URL with a host, so a manifest value can never start a program or open a file.
bool IsOpenableSiteLink(const QString &url);

// "scheme://host[:port]" of the update base URL; empty when it has no http(s) scheme or host.
QString UpdateServerOrigin(const QString &updateBaseUrl);
// The page the progress animation runs in and the hidden user-info movie, on the update
// server's host (empty when the base URL is unusable).
inline constexpr char kProgressPagePath[] = "/updates/mirelo/RedSWF/MRSwf.html";
inline constexpr char kUserInfoMoviePath[] = "/support/GetUserInfo.swf";
QString ProgressPageUrl(const QString &updateBaseUrl);
QString UserInfoMovieUrl(const QString &updateBaseUrl);

// The movie player counts as installed when every one of its files is there and can be
// read; an empty list counts as missing.
bool MoviePlayerPresent(const QStringList &playerFiles);

} // namespace UpdateDlgRules

// An embedded browser stays hidden until its first completed page other than "about:blank"
// (compared exactly); that completion, and only that one, says "show it now".
class FirstPageLatch final {
public:
    bool pending() const { return m_pending; }
    // True exactly once: for the first url that is not "about:blank".
    bool Complete(const QString &url);

private:
    bool m_pending = true;
};
