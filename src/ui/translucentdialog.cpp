#include "ui/translucentdialog.h"

#include "ui/art.h"
#include "frame/windowplacement.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

namespace kestro {

namespace {

// Pixels of alpha > 0, as a region. Built through a 1-bit mask, which QRegion turns into
// rectangles in one pass; a union per pixel run would be far slower.
QRegion OpaqueRegion(const QImage &frame)
{
    if (frame.isNull())
        return {};
    QImage mask(frame.size(), QImage::Format_MonoLSB);
    mask.setColor(0, qRgb(255, 255, 255)); // bit 0: outside
    mask.setColor(1, qRgb(0, 0, 0));       // bit 1: inside (QBitmap takes colour 1 as set)
    mask.fill(0);
    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        uchar *bits = mask.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) > 0)
                bits[x >> 3] |= uchar(1u << (x & 7));
        }
    }
    return QRegion(QBitmap::fromImage(mask, Qt::MonoOnly | Qt::ThresholdDither));
}

} // namespace

CTranslucentDialog::CTranslucentDialog(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("LoginBackground"));
    backdropImage = kestro::ui::LoadArtImage(129);
}

CTranslucentDialog::~CTranslucentDialog()
{
    // The content goes first, while this window is still whole; its controls stop
    // reporting to a window that is being taken apart.
    if (QWidget *content = m_content.data()) {
        content->removeEventFilter(this);
        for (QObject *child : content->children())
            child->removeEventFilter(this);
        delete content;
    }
    contentDialog = nullptr;
}

void CTranslucentDialog::setVisible(bool visible)
{
    m_firstShow.run(visible, [this] {
        createContent();
        OnInitDialog();
    });
    QDialog::setVisible(visible);
}

void CTranslucentDialog::createContent()
{
    const QSize size = backdropImage.size();
    QPoint position = pos();
    if (centreOnCreate) {
        // The position is worked out for the framed window (title bar and border of a
        // decorated dialog), while the window gets the bare image size.
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const QRect workArea = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        position = kestro::ui::CentredPosition(size, style()->pixelMetric(QStyle::PM_TitleBarHeight),
                                               style()->pixelMetric(QStyle::PM_DefaultFrameWidth), workArea);
    }

    contentDialog = CreateContentDialog();
    m_content = contentDialog;
    if (contentDialog) {
        if (contentDialog->parentWidget() != this)
            contentDialog->setParent(this);
        contentDialog->setWindowFlags(Qt::Widget);
        contentDialog->installEventFilter(this);
        for (QObject *child : contentDialog->children()) {
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        contentDialog->setGeometry(QRect(QPoint(0, 0), size));
        contentDialog->show();
    }

    move(position);
    // A missing backdrop leaves a window of nothing: one transparent pixel, no input.
    resize(size.isEmpty() ? QSize(1, 1) : size);
}

void CTranslucentDialog::OnInitDialog()
{
    OnInitContent();
    Render();
}

void CTranslucentDialog::Render()
{
    const QSize size = backdropImage.size();
    if (size.isEmpty()) {
        m_frame = QImage();
        m_opaque = QRegion();
    } else {
        m_frame = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_frame.fill(Qt::transparent);
        QPainter painter(&m_frame);
        painter.drawImage(QRect(QPoint(0, 0), size), backdropImage);
        for (IOverlayElement *overlay : overlays) {
            if (overlay && overlay->isVisible())
                overlay->draw(painter);
        }
        painter.end();
        m_opaque = OpaqueRegion(m_frame);
    }
    updateShape();
    update();
}

void CTranslucentDialog::OnRenderNeeded()
{
    if (!renderSuspended)
        Render();
}

void CTranslucentDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    if (!m_frame.isNull())
        painter.drawImage(0, 0, m_frame);
}

void CTranslucentDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The content covers the window exactly; no new frame is composed.
    if (m_content)
        m_content->setGeometry(rect());
}

void CTranslucentDialog::mousePressEvent(QMouseEvent *event)
{
    if (dragAnywhere && event->button() == Qt::LeftButton) {
        m_drag.start(*this, event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CTranslucentDialog::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_drag.follow(*this, event->globalPosition().toPoint())) {
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CTranslucentDialog::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_drag.following() && event->button() == Qt::LeftButton) {
        m_drag.stop();
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

bool CTranslucentDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Controls of the content dialog are part of the window's shape wherever they sit, so
    // the shape follows them as they come, go, move and change size.
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == m_content.data()) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
            scheduleShapeUpdate();
        }
        break;
    case QEvent::ChildRemoved:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize: scheduleShapeUpdate(); break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}

void CTranslucentDialog::scheduleShapeUpdate()
{
    if (m_shapePending)
        return;
    m_shapePending = true;
    QTimer::singleShot(0, this, [this] {
        m_shapePending = false;
        updateShape();
    });
}

void CTranslucentDialog::updateShape()
{
    QRegion shape = m_opaque;
    QWidget *content = m_content.data();
    if (content && content->isVisibleTo(this)) {
        for (QObject *object : content->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child && !child->isWindow() && child->isVisibleTo(content))
                shape += child->geometry().translated(content->pos());
        }
    }
    // An empty mask would mean "no mask"; a window of nothing keeps one pixel.
    if (shape.isEmpty())
        shape = QRegion(0, 0, 1, 1);
    setMask(shape);
}

} // namespace kestro
