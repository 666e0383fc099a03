/*
 * Builds the cleaning dialog's fixed layout and enables the start button only while the word field
 * holds the confirmation word, which a timer polls. A click runs the Flash pass, then the browser
 * pass, behind a notice. The Flash pass deletes the movie player's shared-object folders and the
 * launcher's data folders, but leaves the web profile's folders and the update state. The browser
 * pass clears the profile's HTTP cache and the cookies that ShouldDeleteCookie picks from the
 * profile's CCookieLedger. The ledger is attached in the constructor, so it has been following the
 * store before any pass reads it.
 */
#include "game/uclean.h"

#include "base/agent.h"
#include "base/controlid.h"
#include "base/language.h"
#include "base/platform.h"
#include "cleaner/cleanrules.h"
#include "cleaner/foldertree.h"
#include "host/cookieledger.h"
#include "update/install/updatestate.h"
#include "update/manifest/manifeststore.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace kestro {

namespace {

constexpr int kCheckIntervalMs = 200;
constexpr int kNoticePauseMs = 500;

// Parents the widget to the dialog and names it after its control id, so the control can be found
// by objectName; returns the same pointer so creation and assignment fit on one line.
template <typename T> T *Control(QWidget *parent, ControlId id, T *w)
{
    w->setParent(parent);
    w->setObjectName(ObjectName(id));
    return w;
}

// Folders inside the data folder that belong to the running web engine: deleting them
// under it would lose every cookie and break the engine, so the Flash pass leaves them.
std::vector<std::string> ProfileFolders(QWebEngineProfile *profile)
{
    std::vector<std::string> keep;
    if (!profile)
        return keep;
    for (const QString &p : {profile->persistentStoragePath(), profile->cachePath()})
        if (!p.isEmpty())
            keep.push_back(p.toStdString());
    return keep;
}

} // namespace

CUClean::CUClean(QWidget *parent, QWebEngineProfile *profile) : QDialog(parent), m_profile(profile)
{
    setObjectName(ObjectName(ControlId::CacheCleaner));
    setWindowTitle(CLanguage::GetString(StringId::CacheCleanerTitle));
    setFixedSize(340, 156);

    browserBox =
        Control(this, ControlId::CleanBrowserBox, new QCheckBox(CLanguage::GetString(StringId::ClearBrowserCache)));
    browserBox->setGeometry(14, 12, 150, 24);
    flashBox = Control(this, ControlId::CleanFlashBox, new QCheckBox(CLanguage::GetString(StringId::ClearFlashCache)));
    flashBox->setGeometry(180, 12, 150, 24);
    prompt = Control(this, ControlId::CleanPrompt, new QLabel(CLanguage::GetString(StringId::ClearCacheConfirm)));
    prompt->setWordWrap(true);
    prompt->setGeometry(14, 42, 312, 52);
    wordEdit = Control(this, ControlId::CleanWordEdit, new QLineEdit);
    wordEdit->setGeometry(14, 104, 200, 28);
    startButton =
        Control(this, ControlId::CleanStartButton, new QPushButton(CLanguage::GetString(StringId::StartCleaning)));
    startButton->setGeometry(226, 103, 100, 30);
    startButton->setAutoDefault(false); // Enter ends the dialog instead (see keyPressEvent)
    busyNotice = Control(this, ControlId::CleanBusyNotice, new QLabel);
    busyNotice->setGeometry(4, 6, 328, 144);
    busyNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Only the Flash pass is preselected, and the button starts disabled until a timer tick sees
    // the confirmation word.
    flashBox->setChecked(true);
    busyNotice->hide();
    startButton->setEnabled(false);

    m_noticeFont.setFamilies({"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Source Han Sans SC", "sans-serif"});
    m_noticeFont.setPixelSize(18);
    m_noticeFont.setWeight(QFont::Normal);

    connect(startButton, &QPushButton::clicked, this, &CUClean::OnStartClean);
    // The word field is polled every 200 ms rather than watched for edits; OnStartClean stops this
    // timer and starts a new one, so m_timer holds a different id after each cleaning.
    m_timer = startTimer(kCheckIntervalMs);

    // Follows the profile's cookies from now on, if nothing did before.
    CCookieLedger::forStore(m_profile);
}

CUClean::~CUClean() = default;

void CUClean::timerEvent(QTimerEvent *event)
{
    // Only this dialog's poll timer updates the button; any other timer event goes straight on to
    // QDialog.
    if (event->timerId() == m_timer)
        startButton->setEnabled(IsConfirmationWord(wordEdit->text()));
    QDialog::timerEvent(event);
}

void CUClean::keyPressEvent(QKeyEvent *event)
{
    // Return and keypad Enter both accept at once, so pressing either closes the dialog without
    // cleaning, even while the button is enabled.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CUClean::setControlsVisible(bool visible)
{
    for (QWidget *w :
         {static_cast<QWidget *>(startButton), static_cast<QWidget *>(flashBox), static_cast<QWidget *>(browserBox),
          static_cast<QWidget *>(wordEdit), static_cast<QWidget *>(prompt)})
        w->setVisible(visible);
}

void CUClean::OnStartClean()
{
    // Stops the poll so it cannot re-enable the button while the passes and the pause run.
    killTimer(m_timer);
    setControlsVisible(false);
    busyNotice->setFont(m_noticeFont);
    busyNotice->setText(CLanguage::GetString(StringId::CleaningWait));
    busyNotice->show();
    // repaint paints at once, because the passes below run on the UI thread without returning to
    // the event loop; a queued update would show the notice only after they finished.
    busyNotice->repaint();

    if (flashBox->isChecked())
        CleanFlashCache();
    if (browserBox->isChecked())
        CleanBrowserCache();
    wordEdit->clear(); // every cleaning needs a new confirmation

    // The pause keeps the notice readable; painting and the web engine's replies go on,
    // the player's input waits.
    QEventLoop pause;
    QTimer::singleShot(kNoticePauseMs, &pause, &QEventLoop::quit);
    pause.exec(QEventLoop::ExcludeUserInputEvents);

    busyNotice->hide();
    setControlsVisible(true);
    // The field was cleared above, so the next tick would disable the button anyway; doing it here
    // leaves no 200 ms gap in which another click could start a second cleaning.
    startButton->setEnabled(false);
    m_timer = startTimer(kCheckIntervalMs);
    emit cleaningFinished();
}

void CUClean::CleanFlashCache()
{
    const QString home = qEnvironmentVariable("HOME");
    const QString dataHome = QString::fromStdString(kestro::os::DataHome());
    // Holds the profile's storage and cache paths (empty with no profile); every deletion below
    // receives them as folders to leave.
    const std::vector<std::string> keep = ProfileFolders(m_profile);
    const QStringList sharedObjects = FlashCacheFolders(home, QString(), CAgent::GetLauncherTitle());
    const QStringList ownData = FlashCacheFolders(QString(), dataHome, CAgent::GetLauncherTitle());
    for (const QString &folder : sharedObjects)
        kestro::os::DeleteFolderTree(folder.toStdString(), keep);
    // The movie player's own storage is cleared after the shared-object folders are gone and
    // before the data folders are; nothing happens here when no callback is set.
    if (clearMovieStorage)
        clearMovieStorage();
    for (const QString &folder : ownData) {
        // A fresh copy for each folder, so the update-state paths kept for one data folder are not
        // carried into the next.
        std::vector<std::string> keepHere = keep;
        // Channel folders only; a link is never entered (the deletion removes it as a link).
        const QStringList channels = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks |
                                                            QDir::Hidden | QDir::System);
        // KeptUpdateState combines this folder's channel subfolders with the update-state file
        // names into paths that this folder's deletion leaves in place.
        for (const QString &path : KeptUpdateState(folder, channels, UpdateStateFileNames()))
            keepHere.push_back(path.toStdString());
        kestro::os::DeleteFolderTree(folder.toStdString(), keepHere);
    }
}

void CUClean::CleanBrowserCache()
{
    if (!m_profile)
        return;
    m_profile->clearHttpCache();
    QWebEngineCookieStore *store = m_profile->cookieStore();
    // cookies() returns a copy of the ledger's values, so cookieRemoved signals that erase entries
    // from the ledger's hash cannot disturb this loop.
    for (const QNetworkCookie &c : CCookieLedger::forStore(m_profile)->cookies()) {
        // The cookie's domain and path become a source URL that ShouldDeleteCookie judges; cookies
        // it does not pick stay in the store.
        if (ShouldDeleteCookie(CookieSourceUrl(c.domain(), c.path())))
            store->deleteCookie(c);
    }
}

} // namespace kestro
