#pragma once
// A frameless window with its own 28-pixel title band painted from the caption skin: the
// icon, the title and a clock, and the buttons settings, hide, minimise, maximise/restore
// and close. The band drags the window, the edges resize it, a double click on it does
// nothing. The window installs a tray icon while it exists and opens the caption menu
// under the settings button.
//
// A derived window (the game window):
//   - puts its content into clientArea() (28 pixels below the top, 2 in from the other
//     edges); the rest of the window is the band and the frame rings;
//   - may override OnInitDialog() (call the base first), runs once before the first show;
//   - may override sysCommand() to intercept Command::Close (e.g. to confirm); Alt+F4 and the
//     window manager's close come as closeEvent;
//   - sets soundOn, soundPaused, clockSeconds and extraMenuLine directly (repaint the band
//     with DrawCaption() after changing soundOn or clockSeconds);
//   - connects to the signals below, which are emitted synchronously in the order the
//     caption sends them:
//       soundOffRequested()          minimised while soundOn (soundOn := false, soundPaused := true)
//       soundOnRequested()           restored while soundPaused (soundOn := true, soundPaused := false)
//       toggleHideRequested(Left)    the hide button was pressed
//       trayNotify(press)            tray icon: a left or right press
//       commandRequested(id)         caption menu: 32772 refresh, 32775 clear cache,
//                                    32777 Flash settings, 0 the extraMenuLine line
//   - QDialog ends on Escape (reject); a game window that must not, overrides reject().
// Without a system tray the window works without an icon (hasTrayIcon() is false); a
// derived window must then not hide itself with no way back.

#include "frame/captionmenu.h"
#include "frame/titlebarlayout.h"
#include "ui/firstshow.h"
#include "ui/manualdrag.h"

#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace kestro {

class CColorTitleDlg : public QDialog {
    Q_OBJECT
public:
    // Commands of the caption's buttons.
    enum class Command : int { Minimize, Maximize, Close, Restore };

    explicit CColorTitleDlg(QWidget *parent = nullptr);
    ~CColorTitleDlg() override;

    QWidget *clientArea() const { return m_client; }
    bool hasTrayIcon() const { return trayIcon != nullptr; }
    // Where the caption menu opens: below the band at the settings button, in screen pixels.
    QPoint captionMenuPosition() const;

    // Carries out a caption command, switching the sound state on minimise and restore first.
    virtual void sysCommand(Command command);
    // Repaints the title band.
    void DrawCaption();

    void setVisible(bool visible) override;
    void done(int result) override;

    QPixmap skinBitmap;
    QFont titleFont;
    kestro::ui::CaptionRect iconRect;
    kestro::ui::CaptionRect closeRect;
    kestro::ui::CaptionRect maxRect;
    kestro::ui::CaptionRect minRect;
    kestro::ui::CaptionRect hideRect;
    kestro::ui::CaptionRect soundRect;
    kestro::ui::CaptionRect settingsRect;
    int hotButton = kestro::ui::HotNone;
    QSystemTrayIcon *trayIcon = nullptr; // owned; null without a system tray
    QIcon icon;
    bool soundOn = true;
    bool soundPaused = false;
    int clockSeconds = 0; // seconds since midnight shown by the clock; may exceed a day
    QString extraMenuLine;

signals:
    void soundOnRequested();
    void soundOffRequested();
    void toggleHideRequested(kestro::ui::MousePress press);
    void trayNotify(kestro::ui::MousePress press);
    void commandRequested(int id);

protected:
    virtual void OnInitDialog();

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutCaption();
    kestro::ui::TitleBarLayout currentLayout() const;
    const kestro::ui::CaptionRect &rectOf(int button) const;
    void clockTick();
    void showCaptionMenu();
    void installTrayIcon();
    void removeTrayIcon();
    void soundOnMinimize();
    void soundOnRestore();
    void showToolTipIfStill();
    void trackToolTip(int button);
    void drawButton(QPainter &painter, kestro::ui::HotButton button, bool highlighted);

    QWidget *m_client = nullptr;
    QWidget *m_edgeStrips[3] = {}; // left, right, bottom
    QTimer *m_clock = nullptr;
    QTimer *m_toolTipDelay = nullptr;
    QDate m_clockDate;
    int m_tipButton = kestro::ui::HotNone;
    FirstShow m_firstShow;
    bool m_destroyed = false;
    ManualDrag m_drag;
    // The second press of a double click is swallowed, as the band ignores double clicks.
    QElapsedTimer m_lastPress;
    QPoint m_lastPressPos;
};

} // namespace kestro
