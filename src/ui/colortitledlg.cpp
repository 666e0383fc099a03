/*
 * A frameless dialog that draws its own caption band. The band holds the skin strip, two border
 * rings, the icon, a title with channel name and clock, and skin buttons. Hit tests on the band
 * drive the press actions, moving and resizing through m_drag, the cursor shape and delayed
 * tooltips. The content lives in m_client below the band, and three edge strips keep the resize
 * band reachable. OnInitDialog runs from setVisible through m_firstShow: it loads the skin,
 * installs the tray icon and starts the clock. done stops both timers and removes the tray icon.
 * soundOn and soundPaused pause the sound while minimised and emit the matching requests.
 */
#include "ui/colortitledlg.h"

#include "base/agent.h"
#include "base/controlid.h"
#include "ui/art.h"
#include "frame/captionclock.h"
#include "frame/captionmenu.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace kestro {

using namespace kestro::ui;

namespace {

int NowSecondsOfDay()
{
    const QTime now = QTime::currentTime();
    return SecondsOfDay(now.hour(), now.minute(), now.second());
}

Qt::Edges EdgesOf(CaptionHit hit)
{
    switch (hit) {
    case CaptionHit::Left: return Qt::LeftEdge;
    case CaptionHit::Right: return Qt::RightEdge;
    case CaptionHit::Top: return Qt::TopEdge;
    case CaptionHit::Bottom: return Qt::BottomEdge;
    case CaptionHit::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case CaptionHit::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case CaptionHit::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case CaptionHit::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
    }
}

Qt::CursorShape CursorOf(CaptionHit hit)
{
    switch (hit) {
    case CaptionHit::Left:
    case CaptionHit::Right: return Qt::SizeHorCursor;
    case CaptionHit::Top:
    case CaptionHit::Bottom: return Qt::SizeVerCursor;
    case CaptionHit::TopLeft:
    case CaptionHit::BottomRight: return Qt::SizeFDiagCursor;
    case CaptionHit::TopRight:
    case CaptionHit::BottomLeft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}

// The frame's resize band is 4 pixels wide, but the client area starts 2 pixels in, so
// the content would cover half of it. A strip over each side and the bottom keeps the
// band whole: it paints nothing and leaves every mouse event to the window beneath.
class EdgeStrip final : public QWidget {
public:
    // Mouse tracking makes plain moves arrive here too. A QWidget ignores them by default, so they
    // pass to the dialog, whose mouseMoveEvent then shows the resize cursor over the strip.
    explicit EdgeStrip(QWidget *parent) : QWidget(parent) { setMouseTracking(true); }
};

} // namespace

CColorTitleDlg::CColorTitleDlg(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint)
{
    setWindowTitle(QStringLiteral("Client"));
    icon = AppIcon();
    // The clock starts from the current time of day; m_clockDate lets clockTick notice a change of
    // date.
    clockSeconds = NowSecondsOfDay();
    m_clockDate = QDate::currentDate();
    setMouseTracking(true);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    // The filter lets eventFilter cancel a pending button tip when the pointer enters the client
    // area.
    m_client->installEventFilter(this);
    // Created after the client area, so they lie above it.
    for (QWidget *&strip : m_edgeStrips) {
        strip = new EdgeStrip(this);
        strip->setObjectName(QStringLiteral("resizeEdge"));
    }

    m_clock = new QTimer(this);
    // Ticks every second to advance and repaint the caption clock.
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &CColorTitleDlg::clockTick);

    m_toolTipDelay = new QTimer(this);
    // One shot per button entered: trackToolTip starts it, and showToolTipIfStill checks the
    // pointer when it fires.
    m_toolTipDelay->setSingleShot(true);
    m_toolTipDelay->setInterval(1000);
    connect(m_toolTipDelay, &QTimer::timeout, this, &CColorTitleDlg::showToolTipIfStill);

    // Lays out at the construction size; resizeEvent and window state changes lay out again.
    layoutCaption();
}

CColorTitleDlg::~CColorTitleDlg()
{
    // Covers a dialog destroyed without done; removeTrayIcon does nothing when no icon exists, so
    // calling it twice is harmless.
    removeTrayIcon();
}

void CColorTitleDlg::setVisible(bool visible)
{
    // The initialisation is handed to m_firstShow with the visibility flag before the base class
    // shows the window.
    m_firstShow.run(visible, [this] { OnInitDialog(); });
    QDialog::setVisible(visible);
}

void CColorTitleDlg::OnInitDialog()
{
    setWindowIcon(icon);
    installTrayIcon();
    skinBitmap = LoadArt(134); // a missing skin leaves the band and buttons blank
    m_clock->start();
    // The title font is the dialog's own font, made bold.
    titleFont = font();
    titleFont.setBold(true);
}

void CColorTitleDlg::done(int result)
{
    // The base class ends the dialog first; the cleanup follows.
    QDialog::done(result);
    // The window has ended: its tray icon and clock go with it.
    m_clock->stop();
    m_toolTipDelay->stop();
    removeTrayIcon();
}

void CColorTitleDlg::installTrayIcon()
{
    // Does nothing while an icon exists or when the system has no tray, so repeated calls add no
    // second icon.
    if (trayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon = new QSystemTrayIcon(icon, this);
    trayIcon->setObjectName(ObjectName(ControlId::TrayIcon));
    trayIcon->setToolTip(TrayTipText());
    // A left click maps to Trigger and a context request to Right; other activations, such as a
    // double click, emit nothing.
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit trayNotify(MousePress::Left);
        else if (reason == QSystemTrayIcon::Context)
            emit trayNotify(MousePress::Right);
    });
    trayIcon->show();
    // The balloon appears each time the icon is installed, for kTrayBalloonMs.
    trayIcon->showMessage(TrayBalloonTitle(), TrayBalloonText(), QSystemTrayIcon::Information, kTrayBalloonMs);
}

void CColorTitleDlg::removeTrayIcon()
{
    if (!trayIcon)
        return;
    // Hidden before deletion, then the pointer is cleared so later calls see no icon.
    trayIcon->hide();
    delete trayIcon;
    trayIcon = nullptr;
}

void CColorTitleDlg::layoutCaption()
{
    // The button rectangles depend only on the width.
    const TitleBarLayout l = ComputeTitleBarLayout(width());
    iconRect = l.iconRect;
    closeRect = l.closeRect;
    maxRect = l.maxRect;
    minRect = l.minRect;
    hideRect = l.hideRect;
    soundRect = l.soundRect;
    settingsRect = l.settingsRect;
    // The client starts below the band and is inset by kFrameInset on the left, right and bottom;
    // qMax keeps a tiny window from giving negative sizes.
    m_client->setGeometry(kFrameInset, kTitleBandHeight, qMax(0, width() - 2 * kFrameInset),
                          qMax(0, height() - kTitleBandHeight - kFrameInset));
    const int bandHeight = qMax(0, height() - kTitleBandHeight);
    // Strip 0 is the left side, 1 the right side, 2 the bottom. The side strips run from below the
    // band to the bottom and overlap the bottom strip at the corners.
    m_edgeStrips[0]->setGeometry(0, kTitleBandHeight, kResizeBorder, bandHeight);
    m_edgeStrips[1]->setGeometry(width() - kResizeBorder, kTitleBandHeight, kResizeBorder, bandHeight);
    m_edgeStrips[2]->setGeometry(0, height() - kResizeBorder, width(), kResizeBorder);
    // A maximised window has no resize band: the content gets its edge back.
    for (QWidget *strip : m_edgeStrips)
        strip->setVisible(!isMaximized());
}

QPoint CColorTitleDlg::captionMenuPosition() const
{
    // The menu opens at the band's lower edge, under the settings button's left side shifted by
    // kFrameInset.
    return mapToGlobal(QPoint(settingsRect.left + kFrameInset, kTitleBandHeight));
}

void CColorTitleDlg::DrawCaption()
{
    // Repaints only the band, not the client area.
    update(QRect(0, 0, width(), kTitleBandHeight));
}

void CColorTitleDlg::clockTick()
{
    const QDateTime now = QDateTime::currentDateTime();
    const bool dayChanged = now.date() != m_clockDate;
    m_clockDate = now.date();
    // NextClockSeconds gets the previous clock value, the current second of the day, and whether
    // the date changed since the last tick.
    clockSeconds = NextClockSeconds(
        clockSeconds, SecondsOfDay(now.time().hour(), now.time().minute(), now.time().second()), dayChanged);
    DrawCaption();
}

TitleBarLayout CColorTitleDlg::currentLayout() const
{
    // Aggregate order must match TitleBarLayout's member order, the same fields layoutCaption
    // copies out.
    return {iconRect, closeRect, maxRect, minRect, hideRect, soundRect, settingsRect};
}

const CaptionRect &CColorTitleDlg::rectOf(int button) const
{
    // HotNone, HotSound and any other value all get soundRect, so their hit tests and tip
    // rectangles come from it.
    switch (button) {
    case HotMinimize: return minRect;
    case HotMaximize: return maxRect;
    case HotClose: return closeRect;
    case HotSettings: return settingsRect;
    case HotHide: return hideRect;
    default: return soundRect; // no area
    }
}

void CColorTitleDlg::drawButton(QPainter &painter, HotButton button, bool highlighted)
{
    const SkinLook *look = nullptr;
    switch (button) {
    case HotMinimize: look = &kSkinMinimize; break;
    // The maximise button shows the restore look while the window is maximised.
    case HotMaximize: look = isMaximized() ? &kSkinRestore : &kSkinMaximize; break;
    case HotClose: look = &kSkinClose; break;
    case HotSettings: look = &kSkinSettings; break;
    case HotHide: look = &kSkinHide; break;
    case HotSound:
    case HotNone: return;
    }
    // Each look keeps its own size, which may differ from the button's rectangle.
    const CaptionRect &rect = rectOf(button);
    const QRect source = highlighted ? look->highlighted : look->normal;
    // The destination starts at the button's top-left corner and takes the source piece's size.
    painter.drawPixmap(QRect(QPoint(rect.left, rect.top), source.size()), skinBitmap, source);
}

void CColorTitleDlg::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);
    // Without a skin the band is filled white.
    if (skinBitmap.isNull())
        painter.fillRect(QRect(0, 0, w, kTitleBandHeight), Qt::white);
    else
        painter.drawPixmap(QRect(0, 0, w, kTitleBandHeight), skinBitmap, kSkinTitleStrip);

    // A one-pixel pen's rectangle covers one pixel more than its width and height, hence w - 1 for
    // the outer ring at the edge and w - 3 for the inner ring one pixel in.
    painter.setPen(QColor::fromRgb(kOuterRingRgb));
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.setPen(QColor::fromRgb(kInnerRingRgb));
    painter.drawRect(1, 1, w - 3, h - 3);

    icon.paint(&painter, QRect(iconRect.left, iconRect.top, 16, 16));

    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    // The caption text combines the title, the channel name and the clock's seconds.
    const QString text = CaptionText(windowTitle(), CAgent::GetChannelName(), clockSeconds);
    // Not clipped: a long title runs on under the buttons, which are drawn after it.
    painter.drawText(QRect(30, 7, qMax(w, 1) * 2, kTitleBandHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                     text);

    // Highlights follow the pointer's position at paint time, not hotButton.
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    for (HotButton button : {HotMinimize, HotMaximize, HotClose, HotSettings, HotHide})
        drawButton(painter, button, rectOf(button).contains(cursor));
}

void CColorTitleDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutCaption();
}

void CColorTitleDlg::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates old = static_cast<QWindowStateChangeEvent *>(event)->oldState();
        // Minimising and restoring by the window manager or the task bar switch the sound
        // like the caption's own buttons; the state flags keep it to one notification.
        if (!(old & Qt::WindowMinimized) && isMinimized())
            soundOnMinimize();
        else if ((old & Qt::WindowMinimized) && !isMinimized())
            soundOnRestore();
        // Layout is redone because the strips hide while maximised; the whole window repaints for
        // the changed ring and button looks.
        layoutCaption();
        update();
    } else if (event->type() == QEvent::ActivationChange) {
        // Activation changes repaint only the band.
        DrawCaption();
    }
    QDialog::changeEvent(event);
}

void CColorTitleDlg::soundOnMinimize()
{
    // Acts only when the sound is on: it turns it off and marks it paused, so a restore brings
    // back only sound that minimising turned off. Sound the user switched off stays off.
    if (!soundOn)
        return;
    soundOn = false;
    soundPaused = true;
    emit soundOffRequested();
}

void CColorTitleDlg::soundOnRestore()
{
    if (!soundPaused)
        return;
    soundOn = true;
    soundPaused = false;
    emit soundOnRequested();
}

void CColorTitleDlg::sysCommand(Command command)
{
    switch (command) {
    case Command::Minimize:
        // showMinimized also raises a state change that calls soundOnMinimize again; by then
        // soundOn is false, so the second call does nothing.
        soundOnMinimize();
        showMinimized();
        break;
    case Command::Restore:
        soundOnRestore();
        if (isMinimized()) {
            // Clearing only the minimised flag keeps a maximised window maximised, which
            // showNormal would undo.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            activateWindow();
        } else {
            showNormal();
        }
        break;
    case Command::Maximize: showMaximized(); break;
    case Command::Close: close(); break;
    }
}

bool CColorTitleDlg::event(QEvent *event)
{
    // The buttons' tips are shown by the caption's own delay, not by Qt's.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QDialog::event(event);
}

void CColorTitleDlg::showToolTipIfStill()
{
    // Fires after the delay and tests the pointer's position now; nothing shows unless the pointer
    // is on a button with tip text.
    const QPoint global = QCursor::pos();
    const QPoint p = mapFromGlobal(global);
    const HotButton button = HotButtonAt(currentLayout(), p);
    const QString text = ButtonToolTip(button, isMaximized());
    if (text.isEmpty())
        return;
    // Passing the button's rectangle lets Qt hide the tip once the pointer leaves it.
    QToolTip::showText(global, text, this, rectOf(button).toQRect());
}

void CColorTitleDlg::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    // While the left button is held and m_drag.follow takes the move, the move is used for the
    // drag and goes no further.
    if ((event->buttons() & Qt::LeftButton) && m_drag.follow(*this, event->globalPosition().toPoint())) {
        event->accept();
        return;
    }

    const TitleBarLayout l = currentLayout();
    // Resize cursors appear only while the window is not maximised.
    setCursor(CursorOf(CaptionHitTest(l, p, size(), !isMaximized())));
    const HotButton found = HotButtonAt(l, p);
    // The band is repainted only when the hot button changes, not on every move.
    if (found != hotButton) {
        hotButton = found;
        DrawCaption();
    }
    trackToolTip(found);
    QDialog::mouseMoveEvent(event);
}

void CColorTitleDlg::trackToolTip(int button)
{
    // Each time the pointer comes onto a button its tip waits the initial delay again.
    if (button == m_tipButton)
        return;
    m_tipButton = button;
    QToolTip::hideText();
    // Entering a button restarts the delay; leaving all buttons cancels it.
    if (button != HotNone)
        m_toolTipDelay->start();
    else
        m_toolTipDelay->stop();
}

bool CColorTitleDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Enter)
        trackToolTip(HotNone); // off the band, into the client area
    return QDialog::eventFilter(watched, event);
}

void CColorTitleDlg::leaveEvent(QEvent *event)
{
    // Leaving the window cancels any tip and drops the cursor shape set by mouseMoveEvent.
    trackToolTip(HotNone);
    unsetCursor();
    QDialog::leaveEvent(event);
}

void CColorTitleDlg::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    // A press counts as the second of a double click when it comes within the double-click
    // interval and closer than the drag distance. It is swallowed so a quick second click does not
    // act twice. Invalidating the timer makes a third press count as a new first one.
    const bool secondOfDouble = m_lastPress.isValid() && m_lastPress.elapsed() < QApplication::doubleClickInterval() &&
                                (p - m_lastPressPos).manhattanLength() < QApplication::startDragDistance();
    m_lastPress.start();
    m_lastPressPos = p;
    if (secondOfDouble) {
        m_lastPress.invalidate();
        event->accept();
        return;
    }
    // An action below can end in the dialog's destruction, by closing or by a slot of an emitted
    // signal; self is null then, and the dialog is not touched.
    QPointer<CColorTitleDlg> self(this);
    // The action happens on the press; tested in this order, the first match acts.
    if (minRect.contains(p)) {
        QToolTip::hideText();
        sysCommand(Command::Minimize);
    } else if (settingsRect.contains(p)) {
        QToolTip::hideText();
        showCaptionMenu();
    } else if (maxRect.contains(p)) {
        QToolTip::hideText();
        sysCommand(isMaximized() ? Command::Restore : Command::Maximize);
    } else if (closeRect.contains(p)) {
        QToolTip::hideText();
        sysCommand(Command::Close);
    } else if (hideRect.contains(p)) {
        // The hide button only emits its request; the dialog itself does nothing further.
        emit toggleHideRequested(MousePress::Left);
    } else {
        const CaptionHit hit = CaptionHitTest(currentLayout(), p, size(), !isMaximized());
        // A press on the caption starts a move with no edges; a press on an edge starts a resize
        // of those edges. The last argument allows resizing only while not maximised.
        if (hit == CaptionHit::Caption || EdgesOf(hit))
            m_drag.start(*this, event->globalPosition().toPoint(), EdgesOf(hit), !isMaximized());
    }
    if (self) {
        update();
        event->accept();
    }
}

void CColorTitleDlg::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing the left button always ends any drag.
    if (event->button() == Qt::LeftButton)
        m_drag.stop();
    QDialog::mouseReleaseEvent(event);
}

void CColorTitleDlg::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on the band neither maximises nor restores, nor presses a button again.
    event->accept();
}

void CColorTitleDlg::showCaptionMenu()
{
    // Built anew for every press, so a changed extraMenuLine shows at once.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("captionMenu"));
    // Each item's id travels in its action's data and comes back as the command number.
    for (const CaptionMenuItem &item : CaptionMenuItems(extraMenuLine)) {
        if (item.separator) {
            menu.addSeparator();
        } else {
            QAction *action = menu.addAction(item.text);
            action->setData(item.id);
        }
    }
    QPointer<CColorTitleDlg> self(this);
    // exec runs a nested event loop, so the dialog may be gone when it returns; the command is
    // emitted only when the dialog still exists and an item was chosen.
    QAction *chosen = menu.exec(captionMenuPosition());
    if (self && chosen)
        emit commandRequested(chosen->data().toInt());
}

} // namespace kestro
