/*
 * Helpers shared by the GUI tests: waiting for a page script's result, catching URLs sent to the
 * desktop, and saving screenshots over a drawn desktop. Screenshots are written only when
 * KESTRO_SCREENSHOT_DIR is set.
 */
#include "support/gui.h"

#include <QDesktopServices>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QWebEnginePage>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace kestro::test {

QVariant RunScript(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    // Shared state keeps the callback's target alive if the result arrives after the wait has
    // given up.
    auto state = std::make_shared<std::pair<bool, QVariant>>();
    // The callback only stores the value; qWaitFor keeps the event loop running so the result can
    // arrive.
    page->runJavaScript(script, [state](const QVariant &v) { *state = {true, v}; });
    if (!QTest::qWaitFor([&] { return state->first; }, timeoutMs))
        return {};
    return state->second;
}

namespace {
const char *const kCaughtSchemes[] = {"http", "https", "file"};
}

UrlCatcher::UrlCatcher()
{
    // QDesktopServices::openUrl for these schemes now calls the slot open; the destructor removes
    // the handlers again.
    for (const char *scheme : kCaughtSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlCatcher::~UrlCatcher()
{
    for (const char *scheme : kCaughtSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

QString ScreenshotDir()
{
    return qEnvironmentVariable("KESTRO_SCREENSHOT_DIR");
}

QImage OnDesktop(const QImage &window, int margin)
{
    const QSize size = window.size() + QSize(2 * margin, 2 * margin);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(0x2f, 0x6f, 0x9f));
    g.setColorAt(1, QColor(0x8f, 0xb8, 0xd0));
    p.fillRect(image.rect(), g);
    p.setPen(QColor(255, 255, 255, 60));
    // Diagonal lines every 36 px; starting at x = -height makes lines starting left of the image
    // still cross its left part.
    for (int x = -size.height(); x < size.width(); x += 36)
        p.drawLine(x, 0, x + size.height(), size.height());
    p.drawImage(margin, margin, window);
    return image;
}

void SaveScreenshot(const QImage &image, const QString &name)
{
    const QString dir = ScreenshotDir();
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + "/" + name)) << qPrintable(name);
}

void SaveScreenshot(QWidget &window, const QString &name)
{
    // Skips the grab entirely when no screenshots are wanted.
    if (!ScreenshotDir().isEmpty())
        SaveScreenshot(OnDesktop(window.grab().toImage()), name);
}

} // namespace kestro::test
