#pragma once
// The content dialog of the start window while the launcher is out of date: it checks that
// the movie player is there, downloads the new executable (UpdateFlow) showing size and
// speed, drives the progress page on the update server's host, shows the manifest's notice
// page once it has loaded, offers the picture buttons and, at 100, hands over to the new
// executable and ends the launcher. Enter and Escape do nothing. UI thread only.

#include "ui/standarddialog.h"
#include "update/manifest/updatemanifest.h"
#include "web/firstpagelatch.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

namespace kestro {

enum class DownloadError : int;
class CExplorer;
class CGameKestroApp;
class CPictureButtons;
class CWebBrowser2;
class CWebUIController;
class UpdateFlow;

class CUpdateDlg final : public CStandardDialog {
    Q_OBJECT
public:
    struct Options {
        quint64 exesize = 0; // the verified manifest's size and SHA-256 of the file at exeurl
        QString exesha256;
        QString exever; // the manifest's digest of the current executable
        QString serial; // the manifest's serial
        // The manifest's cheaper ways to the same file (compressed, patches).
        std::optional<CompressedSource> compressed;
        std::vector<PatchSource> patches;
        // The player's files that must be present; MoviePlayerFiles() when empty.
        QStringList playerFiles;
        // Milliseconds since the dialog started; a monotonic clock when unset.
        std::function<std::int64_t()> elapsedMs;
    };

    // Runs the movie-player check: with the player missing, StringId::FlashPlayerMissing
    // asks Yes/No; Yes opens the channel's player help page and posts the quit request.
    CUpdateDlg(CGameKestroApp &app, QWidget *parent, Options options);
    CUpdateDlg(CGameKestroApp &app, QWidget *parent);
    ~CUpdateDlg() override;

    // The player files bundled into the executable by the movie host.
    static QStringList MoviePlayerFiles();

protected:
    void OnInitDialog() override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void OnNoticeDocumentComplete(const QString &url);
    void showDownloadError(DownloadError error);
    void failAndEnd(DownloadError error);

    CGameKestroApp &m_app;
    Options m_options;
    FirstPageLatch m_noticeLatch;
    CPictureButtons *m_buttons = nullptr;
    CExplorer *m_notice = nullptr;
    CWebBrowser2 *m_progress = nullptr;
    CWebUIController *m_controller = nullptr;
    UpdateFlow *m_flow = nullptr;
    QLabel *m_sizeText = nullptr;
    QLabel *m_speedText = nullptr;
    // The latest report's texts, shown when the timer fires.
    QTimer *m_labelTimer = nullptr;
    QString m_speed;
    QString m_size;
};

} // namespace kestro
