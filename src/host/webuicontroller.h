#pragma once
// Makes an embedded page look like part of the launcher window: no context menu, no border
// and, with the switches off, no scroll bars, in frames too. The owner sets the switches,
// then attaches its browser between the first "about:blank" navigation and the real page.
// The game browser has none. UI thread only.

#include <QObject>
#include <QPointer>

namespace kestro {

class CWebBrowser2;

class CWebUIController final : public QObject {
    Q_OBJECT
public:
    explicit CWebUIController(QObject *parent = nullptr);

    bool show3DBorder = true;
    bool showScrollBars = true;

    // Attaches to browser (detaching any earlier one); nullptr detaches. Returns false
    // when there is nothing to attach to.
    bool AttachBrowser(CWebBrowser2 *browser);
    CWebBrowser2 *browser() const { return m_browser; }

private:
    void apply();
    void restore(CWebBrowser2 *browser);
    QPointer<CWebBrowser2> m_browser;
    QMetaObject::Connection m_navigated;
};

} // namespace kestro
