#pragma once
// What the GUI tests share: page scripts, screenshots.

#include "support/tempenv.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class QWebEnginePage;
class QWidget;

namespace kestro::test {

// How long the web engine may take for a page or a script on a loaded machine (scaled for
// slower builds); only a broken run waits it out.
inline const int kPageWaitMs = ScaledMs(30000);

// Result of a script in the page's main world (invalid when the page did not answer
// within timeoutMs).
QVariant RunScript(QWebEnginePage *page, const QString &script, int timeoutMs = kPageWaitMs);

// Catches, while it lives, what the launcher hands to the user's browser or file manager.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QStringList opened;

public slots:
    void open(const QUrl &url) { opened << url.toString(); }
};

// KESTRO_SCREENSHOT_DIR: where pictures go (docs/screenshots); empty when none are wanted.
QString ScreenshotDir();
// window over a plain desktop with margin around it, so see-through parts show.
QImage OnDesktop(const QImage &window, int margin = 0);
// Writes image as name to ScreenshotDir(), when set; a failed write fails the test.
void SaveScreenshot(const QImage &image, const QString &name);
// The window as the player sees it, over the desktop.
void SaveScreenshot(QWidget &window, const QString &name);

} // namespace kestro::test
