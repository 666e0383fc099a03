#pragma once
// The cache cleaning dialog: deletes the movie player's stored data and the launcher's own
// data folder, and the web profile's HTTP cache and the game's cookies, after the player
// has typed the word yes. The passes run on the UI thread while a notice covers the
// dialog. Enter ends the dialog with Accepted, Escape and the close box with Rejected,
// neither cleaning.

#include <QDialog>
#include <QFont>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWebEngineProfile;

namespace kestro {

class CUClean final : public QDialog {
    Q_OBJECT
public:
    // profile: the web profile whose cache and cookies the browser pass clears (the
    // launcher's shared profile); null leaves the browser pass without work.
    CUClean(QWidget *parent, QWebEngineProfile *profile);
    ~CUClean() override;

    // Called by the Flash pass between the shared objects and the data folder to clear
    // the movie player's own stored data; empty by default.
    std::function<void()> clearMovieStorage;

    // Controls by their ids, as in the dialog template (objectName holds the id too).
    QCheckBox *browserBox = nullptr;    // 1025
    QCheckBox *flashBox = nullptr;      // 1026
    QLineEdit *wordEdit = nullptr;      // 1027
    QPushButton *startButton = nullptr; // 1028
    QLabel *prompt = nullptr;           // 1029
    QLabel *busyNotice = nullptr;       // 1030

    void CleanFlashCache();
    void CleanBrowserCache();

signals:
    // The passes of one click have run (for tests and callers that wait for them).
    void cleaningFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void OnStartClean();
    void setControlsVisible(bool visible);

    QWebEngineProfile *m_profile = nullptr;
    QFont m_noticeFont; // stands for the "黑体" face: a CJK sans
    int m_timer = 0;
};

} // namespace kestro
