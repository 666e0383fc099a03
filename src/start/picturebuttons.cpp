/*
 * Six clickable picture buttons drawn over a dialog. Each button is a label that ignores the
 * mouse, so the dialog gets every move and press. An event filter on the dialog hit-tests the hot
 * rectangles, sets the cursor and sends each press by button index. A repeating timer reads the
 * global cursor position and swaps each label between its normal and hover art. Links fetch their
 * URL from the LinkSource only when pressed, so they see the app's current values.
 */
#include "start/picturebuttons.h"

#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/position.h"
#include "base/quitrequest.h"
#include "ui/art.h"
#include "web/weburl.h"

#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace kestro {

namespace {
// The indices follow the Buttons order: 0 to 3 are the links, 4 is minimise and 5 is close.
// Reordering kButtons without changing these sends presses to the wrong action.
constexpr int kHoverPeriodMs = 200;
constexpr int kLinkCount = 4;
constexpr int kMinimise = 4;
constexpr int kClose = 5;
} // namespace

CPictureButtons::CPictureButtons(QWidget &dialog, const Buttons &buttons, bool showSiteLinks, LinkSource links,
                                 QuitRequest &quit)
    : QObject(&dialog), m_dialog(dialog), m_buttons(buttons), m_links(std::move(links)), m_quit(quit)
{
    // The art is loaded once here, so a hover tick only swaps pixmaps that are already loaded.
    for (int i = 0; i < kCount; ++i) {
        const Button &button = m_buttons[static_cast<size_t>(i)];
        m_normalArt[static_cast<size_t>(i)] = kestro::ui::LoadArt(button.normalArt);
        m_hoverArt[static_cast<size_t>(i)] = kestro::ui::LoadArt(button.hoverArt);
        auto *label = new QLabel(&dialog);
        label->setObjectName(ObjectName(button.id));
        // If the label took the mouse, the dialog's event filter would never see presses or moves
        // over the buttons.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setPixmap(m_normalArt[static_cast<size_t>(i)]);
        label->setScaledContents(true);
        // The same rectangle is both the label's geometry and the hit-test area, so what is drawn
        // and what reacts always match.
        m_hot[static_cast<size_t>(i)] = CPosition::rect(button.layoutIndex);
        label->setGeometry(m_hot[static_cast<size_t>(i)]);
        // Minimise and close always show; the links follow the channel's choice, but their
        // rectangles still react either way.
        label->setVisible(i >= kLinkCount || showSiteLinks);
        m_labels[static_cast<size_t>(i)] = label;
    }
    // Without mouse tracking, MouseMove arrives only while a button is held, and the hand cursor
    // would not follow the pointer.
    dialog.setMouseTracking(true);
    dialog.installEventFilter(this);
    m_timer.setInterval(kHoverPeriodMs);
    // The timer polls the cursor instead of using move events, so a cursor that leaves the dialog
    // still drops the hover art within one period.
    connect(&m_timer, &QTimer::timeout, this, [this] { updateHover(m_dialog.mapFromGlobal(QCursor::pos())); });
    m_timer.start();
}

CPictureButtons::~CPictureButtons() = default;

// The first match in index order wins, so where two rectangles overlap, the lower index takes the
// point.
int CPictureButtons::hitTest(QPoint point) const
{
    for (int i = 0; i < kCount; ++i) {
        if (m_hot[static_cast<size_t>(i)].contains(point))
            return i;
    }
    return -1;
}

void CPictureButtons::updateHover(QPoint point)
{
    for (int i = 0; i < kCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        const bool hover = m_hot[at].contains(point);
        m_hover[at] = hover;
        m_labels[at]->setPixmap(hover ? m_hoverArt[at] : m_normalArt[at]);
    }
}

bool CPictureButtons::press(QPoint point)
{
    const int index = hitTest(point);
    if (index < 0)
        return false;
    // A press on a link counts as taken even when the source is empty or returns an empty URL, so
    // it never reaches the parent's drag.
    if (index < kLinkCount) {
        const QString url = m_links ? m_links(index) : QString();
        if (!url.isEmpty())
            openSiteLink(url);
    } else if (index == kMinimise) {
        m_dialog.window()->showMinimized();
    } else if (index == kClose) {
        confirmClose(m_dialog, m_quit);
    }
    return true;
}

void CPictureButtons::confirmClose(QWidget &owner, QuitRequest &quit)
{
    QMessageBox box(QMessageBox::NoIcon, CLanguage::GetString(StringId::Ok),
                    CLanguage::GetString(StringId::QuitStartingQuestion), QMessageBox::Ok | QMessageBox::Cancel,
                    &owner);
    box.setObjectName(QStringLiteral("closeConfirmation"));
    // Cancel, or closing the box, leaves the quit request unposted.
    if (box.exec() == QMessageBox::Ok)
        quit.post(0);
}

bool CPictureButtons::openSiteLink(const QString &url)
{
    // Anything that is not an http or https URL is refused before Qt sees it. Strict parsing means
    // a malformed URL is not silently repaired.
    if (!IsWebUrl(url))
        return false;
    return QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

bool CPictureButtons::eventFilter(QObject *watched, QEvent *event)
{
    // A press a button takes is swallowed here. Every other event, including moves, carries on to
    // the dialog.
    if (watched == &m_dialog) {
        if (event->type() == QEvent::MouseMove) {
            const QPoint point = static_cast<QMouseEvent *>(event)->position().toPoint();
            if (hitTest(point) >= 0)
                m_dialog.setCursor(Qt::PointingHandCursor);
            else
                m_dialog.unsetCursor();
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Only the left button acts; other buttons pass through untouched.
            if (mouse->button() == Qt::LeftButton && press(mouse->position().toPoint()))
                return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

CPictureButtons::LinkSource CPictureButtons::manifestLinks(const CGameKestroApp &app)
{
    // The lambda keeps a reference to app, so it must not outlive it. It reads the URL at call
    // time. link must be 0 to 3, which press guarantees by checking kLinkCount.
    return [&app](int link) {
        const QString *urls[] = {&app.offweb, &app.chaweb, &app.bbsweb, &app.cusweb};
        return *urls[link];
    };
}

} // namespace kestro
