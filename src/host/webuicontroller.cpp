#include "host/webuicontroller.h"

#include "host/webbrowser2.h"

#include <QWebEngineSettings>

namespace kestro {

CWebUIController::CWebUIController(QObject *parent) : QObject(parent) {}

bool CWebUIController::AttachBrowser(CWebBrowser2 *browser)
{
    if (m_browser) {
        disconnect(m_navigated);
        restore(m_browser);
    }
    m_browser = browser;
    if (!browser)
        return true;
    apply();
    // Pages keep the settings, but a page object the view swaps in would not: apply again
    // after each navigation, so every page the view shows has them.
    m_navigated = connect(browser, &CWebBrowser2::NavigateComplete2, this, [this] { apply(); });
    return true;
}

void CWebUIController::apply()
{
    if (!m_browser)
        return;
    // The menu is the view's, so this covers frames too.
    m_browser->setContextMenuPolicy(Qt::NoContextMenu);
    // The view has no frame of its own; a page's border is its own style. Hence nothing to
    // do for show3DBorder beyond keeping the widget frameless.
    m_browser->page()->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, showScrollBars);
}

void CWebUIController::restore(CWebBrowser2 *browser)
{
    browser->setContextMenuPolicy(Qt::DefaultContextMenu);
    browser->page()->settings()->resetAttribute(QWebEngineSettings::ShowScrollBars);
}

} // namespace kestro
