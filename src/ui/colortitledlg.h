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
//   - may override SysCommand() to intercept kScClose (e.g. to confirm); Alt+F4 and the
//     window manager's close come as closeEvent;
//   - sets soundOn, soundPaused, clockSeconds and extraMenuLine directly (repaint the band
//     with DrawCaption() after changing soundOn or clockSeconds);
//   - connects to the signals below, which are emitted synchronously in the order the
//     caption sends them:
//       soundOffRequested()          minimised while soundOn (soundOn := false, soundPaused := true)
//       soundOnRequested()           restored while soundPaused (soundOn := true, soundPaused := false)
//       toggleHideRequested(0x0201)  the hide button was pressed
//       trayNotify(mouseMessage)     tray icon: 0x0201 left press, 0x0204 right press
//       commandRequested(id)         caption menu: 32772 refresh, 32775 clear cache,
//                                    32777 Flash settings, 0 the extraMenuLine line
//   - QDialog ends on Escape (reject); a game window that must not, overrides reject().
// Without a system tray the window works without an icon (hasTrayIcon() is false); a
// derived window must then not hide itself with no way back.

#include "frame/titlebarlayout.h"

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
    // System commands of the caption (values of the platform's WM_SYSCOMMAND).
    static constexpr int kScMinimize = 0xF020;
    static constexpr int kScMaximize = 0xF030;
    static constexpr int kScClose = 0xF060;
    static constexpr int kScRestore = 0xF120;

    explicit CColorTitleDlg(QWidget *parent = nullptr);
    ~CColorTitleDlg() override;

    QWidget *clientArea() const { return m_client; }
    bool hasTrayIcon() const { return trayIcon != nullptr; }
    // Where the caption menu opens: below the band at the settings button, in screen pixels.
    QPoint CaptionMenuPosition() const;

    // Carries out a caption command (low four bits ignored), switching the sound state on
    // minimise and restore first.
    virtual void SysCommand(int command);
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
    void toggleHideRequested(int mouseMessage);
    void trayNotify(int mouseMessage);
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
    void m_Layout();
    kestro::ui::TitleBarLayout m_CurrentLayout() const;
    const kestro::ui::CaptionRect &m_RectOf(int button) const;
    void m_ClockTick();
    void m_ShowCaptionMenu();
    void m_InstallTrayIcon();
    void m_RemoveTrayIcon();
    void m_SoundOnMinimize();
    void m_SoundOnRestore();
    void m_ShowToolTipIfStill();
    void m_TrackToolTip(int button);
    void m_DrawButton(QPainter &painter, kestro::ui::HotButton button, bool highlighted);

    QWidget *m_client = nullptr;
    QWidget *m_edgeStrips[3] = {}; // left, right, bottom
    QTimer *m_clock = nullptr;
    QTimer *m_toolTipDelay = nullptr;
    QDate m_clockDate;
    int m_tipButton = kestro::ui::HotNone;
    bool m_initialised = false;
    bool m_destroyed = false;
    // Fallback when the window manager does not move or resize for us.
    kestro::ui::CaptionHit m_manualDrag = kestro::ui::CaptionHit::Nowhere;
    QPoint m_dragStartGlobal;
    // The second press of a double click is swallowed, as the band ignores double clicks.
    QElapsedTimer m_lastPress;
    QPoint m_lastPressPos;
    QRect m_dragStartGeometry;
};

} // namespace kestro
