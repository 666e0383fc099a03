#pragma once
// The backdrop window: a frameless top-level window whose whole look is one PNG with
// per-pixel alpha, carrying one content dialog laid exactly over it.
//
// A derived window (the start window) overrides:
//   CreateContentDialog() - return its content dialog, constructed with this window as
//                           parent (normally a CStandardDialog); called once at creation;
//   OnInitContent()       - called once after creation, before the first Render();
//   OnInitDialog()        - optional; call the base first (it runs OnInitContent and Render),
//                           then set the title and icon.
// Creation happens when the window is first shown (RunModal shows it): the window is
// centred on the work area, the content dialog is created and shown, then OnInitDialog.
//
// Input: pixels of alpha 0 are not part of the window, so presses there reach what lies
// beneath; the content dialog's visible controls are always part of it. A left press that
// the content does not take (the content dialog's own background passes presses on) drags
// the whole arrangement.

#include "ui/firstshow.h"
#include "ui/manualdrag.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRegion>

class QPainter;

namespace kestro {

class IRenderListener {
public:
    virtual ~IRenderListener() = default;
    virtual void OnRenderNeeded() = 0;
};

// Something drawn over the backdrop by Render, in list order, when visible.
class IOverlayElement {
public:
    virtual ~IOverlayElement() = default;
    virtual bool isVisible() const = 0;
    virtual void draw(QPainter &painter) = 0;
};

class CTranslucentDialog : public QDialog, public IRenderListener {
    Q_OBJECT
public:
    // Loads backdropImage (art 129). Always a top-level window; parent only for ownership.
    explicit CTranslucentDialog(QWidget *parent = nullptr);
    ~CTranslucentDialog() override;

    // Composes the frame from backdropImage and the visible overlays, and recomputes the
    // window's input shape from it. Runs once at creation; a size change does not run it.
    void Render();
    // Renders unless renderSuspended is set.
    void OnRenderNeeded() override;

    QImage backdropImage;
    bool dragAnywhere = true;
    bool centreOnCreate = true;
    bool renderSuspended = false;
    // Owned through Qt parenthood; null until created, or when CreateContentDialog gave none.
    QWidget *contentDialog = nullptr;
    // Not owned.
    QList<IOverlayElement *> overlays;

    void setVisible(bool visible) override;

protected:
    virtual QWidget *CreateContentDialog() = 0;
    virtual void OnInitContent() = 0;
    virtual void OnInitDialog();

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createContent();
    void scheduleShapeUpdate();
    void updateShape();

    QPointer<QWidget> m_content; // contentDialog, unless someone else deleted it
    FirstShow m_firstShow;
    bool m_shapePending = false;
    QImage m_frame;
    QRegion m_opaque; // pixels of the composed frame with alpha > 0
    ManualDrag m_drag;
};

} // namespace kestro
