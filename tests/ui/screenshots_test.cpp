// Renders a backdrop window and a title-bar window as a player sees them. With
// KESTRO_SCREENSHOT_DIR set, the pictures are written there (docs/screenshots).
#include "guitest.h"

#include "support/gui.h"
#include "ui/colortitledlg.h"
#include "ui/translucentdialog.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

using namespace kestro;

namespace {

// A backdrop window whose content is a SampleContent, with no extra content setup.
class Backdrop final : public CTranslucentDialog {
protected:
    QWidget *CreateContentDialog() override { return new SampleContent(this); }
    void OnInitContent() override {}
};

// Samples every fourth pixel in each direction and returns, rounded down, the percentage of
// samples whose alpha is 255.
int OpaqueShare(const QImage &image)
{
    int opaque = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            opaque += qAlpha(image.pixel(x, y)) == 255;
    return 100 * opaque / ((image.width() / 4) * (image.height() / 4));
}

using ScreenshotTest = UiTest;

TEST_F(ScreenshotTest, BackdropWindow)
{
    Backdrop backdrop;
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    // Gives the window time to paint before it is grabbed.
    QTest::qWait(100);
    const QImage window = backdrop.grab().toImage();
    // The window takes the size of the backdrop image, 1062×583.
    ASSERT_EQ(window.size(), QSize(1062, 583));
    // See-through rim, solid panel.
    EXPECT_EQ(qAlpha(window.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(window.pixel(700, 300)), 255);
    // Besides the two spot checks, more than half of the sampled pixels must be fully opaque.
    EXPECT_GT(OpaqueShare(window), 50);

    test::SaveScreenshot(test::OnDesktop(window, 40), QStringLiteral("backdrop.png"));
}

TEST_F(ScreenshotTest, TitleBarWindow)
{
    CColorTitleDlg w;
    w.setWindowTitle(QString::fromUtf8("qanto星弦"));
    w.resize(1004, 630);
    w.move(60, 60);
    auto *layout = new QVBoxLayout(w.clientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *game = new QLabel(w.clientArea());
    // RGB32 has no alpha channel, so the painted scene is fully opaque.
    QImage scene(1000, 600, QImage::Format_RGB32);
    {
        QPainter p(&scene);
        QLinearGradient sky(0, 0, 0, 600);
        sky.setColorAt(0, QColor(0x0e, 0x12, 0x30));
        sky.setColorAt(0.7, QColor(0x4a, 0x2a, 0x55));
        sky.setColorAt(1, QColor(0x1a, 0x0f, 0x19));
        p.fillRect(scene.rect(), sky);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0xf6, 0xe2, 0xb0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(760, 150), 60, 60);
        p.setPen(QColor(0xf2, 0xcf, 0x72));
        QFont f(QStringLiteral("Noto Serif CJK SC"), 40, QFont::Bold);
        p.setFont(f);
        p.drawText(QRect(0, 220, 1000, 80), Qt::AlignCenter, QString::fromUtf8("星弦"));
        f.setPointSize(13);
        f.setBold(false);
        p.setFont(f);
        p.setPen(QColor(0xe9, 0xd6, 0xa8));
        p.drawText(QRect(0, 300, 1000, 40), Qt::AlignCenter, QString::fromUtf8("正在进入游戏世界…"));
    }
    game->setPixmap(QPixmap::fromImage(scene));
    // Stretches the 1000×600 scene to whatever size the client area has.
    game->setScaledContents(true);
    layout->addWidget(game);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The pointer on the close button shows its highlighted look.
    ASSERT_TRUE(PointerTo(w.mapToGlobal(QPoint(w.closeRect.left + 16, 12))));
    // Asks for an immediate paint before the grab.
    w.repaint();
    const QImage shot = w.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1004, 630));
    // The leftmost column is black and the next has the given colour, checking the window's left
    // edge at mid-height.
    EXPECT_EQ(QColor(shot.pixel(0, 300)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(1, 300)), QColor(0x7D, 0x68, 0x29));
    test::SaveScreenshot(shot, QStringLiteral("titlebar.png"));
    // The right 360×40 strip at the top, where the title-bar buttons sit, saved at twice its size
    // as 720×80.
    test::SaveScreenshot(shot.copy(QRect(shot.width() - 360, 0, 360, 40)).scaled(720, 80),
                         QStringLiteral("titlebar-buttons.png"));
    // Moves the pointer off the window so it no longer rests on the close button.
    PointerTo(QPoint(1900, 1000));
}

} // namespace
