#pragma once
// The six picture buttons that the login and update dialogs draw over the backdrop: four
// site links, minimise and close. Each is a label showing its normal or hover art at a
// fixed rectangle of CPosition; the label lets the mouse through, so the dialog sees every
// press and move and hit-tests the hot rectangles itself (also while the links are hidden).
//
// Every 200 ms the art under the cursor switches to hover; moving over a hot rectangle
// shows the hand cursor. A press in a link's rectangle opens its manifest URL in the user's
// browser (http and https only), in minimise's minimises the start window, in close's asks
// (StringId::QuitStartingQuestion under the caption StringId::Ok) and posts the quit
// request on OK. Presses elsewhere are left to the dialog's parent, which drags the
// window. UI thread only.

#include "base/controlid.h"

#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class QLabel;
class QWidget;
class QMouseEvent;

namespace kestro {

class CGameKestroApp;
class QuitRequest;

class CPictureButtons final : public QObject {
    Q_OBJECT
public:
    static constexpr int kCount = 6;
    struct Button {
        ControlId id;  // kept as the label's objectName
        int normalArt; // art ids of ui/art.h
        int hoverArt;
        int layoutIndex; // CPosition index
    };
    // In the order official site, recharge, forum, customer service, minimise, close.
    using Buttons = std::array<Button, kCount>;
    // The four link URLs in the same order (the manifest's offweb, chaweb, bbsweb, cusweb),
    // read when a link is pressed.
    using LinkSource = std::function<QString(int linkIndex)>;
    // The manifest's site links of app, in the order official site, recharge, forum,
    // customer service.
    static LinkSource manifestLinks(const CGameKestroApp &app);

    CPictureButtons(QWidget &dialog, const Buttons &buttons, bool showSiteLinks, LinkSource links, QuitRequest &quit);
    ~CPictureButtons() override;

    // Index of the button whose hot rectangle holds the client point, or -1.
    int hitTest(QPoint point) const;
    QRect hotRect(int index) const { return m_hot[static_cast<size_t>(index)]; }
    QLabel *label(int index) const { return m_labels[static_cast<size_t>(index)]; }
    // Whether the label shows its hover art now.
    bool isHover(int index) const { return m_hover[static_cast<size_t>(index)]; }

    // One hover tick: every button gets the art that matches point, changed or not.
    void updateHover(QPoint point);
    // The dialog's press, in client coordinates; true when a button took it.
    bool press(QPoint point);

    // The close question: StringId::QuitStartingQuestion under the caption StringId::Ok, OK
    // and Cancel; OK posts the quit request.
    static void confirmClose(QWidget &owner, QuitRequest &quit);
    // Opens url in the user's browser when it is an http or https URL; false otherwise.
    static bool openSiteLink(const QString &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &m_dialog;
    Buttons m_buttons;
    LinkSource m_links;
    QuitRequest &m_quit;
    std::array<QLabel *, kCount> m_labels{};
    std::array<QPixmap, kCount> m_normalArt;
    std::array<QPixmap, kCount> m_hoverArt;
    std::array<QRect, kCount> m_hot{};
    std::array<bool, kCount> m_hover{};
    QTimer m_timer;
};

} // namespace kestro
