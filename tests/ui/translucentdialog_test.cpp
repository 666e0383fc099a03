/*
 * Tests CTranslucentDialog, a window drawn from a backdrop image with a content dialog created
 * once and laid over it as a child. The Backdrop subclass counts CreateContentDialog and
 * OnInitContent calls and can return no content. PressRecorder sits beneath the window to catch
 * presses that pass through transparent pixels, and CountingOverlay counts overlay draws. Clicks
 * and drags use real pointer input through xdotool, so presses come from the display rather than
 * from synthetic events. The parameterised end cases check that ending the content hides the
 * backdrop before the content's finished signal and makes RunModal return Rejected.
 */
#include "guitest.h"

#include "base/quitrequest.h"
#include "ui/modalrun.h"
#include "ui/translucentdialog.h"
#include "frame/windowplacement.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>

using namespace kestro;

namespace {

class Backdrop final : public CTranslucentDialog {
public:
    // When false, CreateContentDialog returns null, so the window must work without content.
    bool withContent = true;
    SampleContent *content = nullptr;
    int createCalls = 0;
    int initContentCalls = 0;

protected:
    QWidget *CreateContentDialog() override
    {
        ++createCalls;
        if (!withContent)
            return nullptr;
        content = new SampleContent(this);
        return content;
    }
    void OnInitContent() override { ++initContentCalls; }
};

// A plain window under the backdrop that records the presses reaching it.
class PressRecorder final : public QWidget {
public:
    // A frameless top-level window, so it can be spread over the whole screen below the backdrop.
    PressRecorder() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {}
    QList<QPoint> presses;

protected:
    // Stores the global point of each press that reaches this window.
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->globalPosition().toPoint()); }
};

class CountingOverlay final : public IOverlayElement {
public:
    bool visible = true;
    int draws = 0;
    bool isVisible() const override { return visible; }
    void draw(QPainter &painter) override
    {
        ++draws;
        // Paints a 4×4 red square; the tests check only the draws counter.
        painter.fillRect(QRect(0, 0, 4, 4), Qt::red);
    }
};

using TranslucentDialogTest = UiTest;

TEST_F(TranslucentDialogTest, CentredOnTheWorkAreaWithTheContentCoveringIt)
{
    Backdrop backdrop;
    ASSERT_EQ(backdrop.backdropImage.size(), QSize(1062, 583));
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

    // The expected position comes from the same helper, fed the style's title-bar height, the
    // frame width and the screen's work area, so the check holds on any screen size.
    const QPoint expected = kestro::ui::CentredPosition(
        QSize(1062, 583), backdrop.style()->pixelMetric(QStyle::PM_TitleBarHeight),
        backdrop.style()->pixelMetric(QStyle::PM_DefaultFrameWidth), backdrop.screen()->availableGeometry());
    EXPECT_EQ(backdrop.pos(), expected);
    EXPECT_EQ(backdrop.size(), QSize(1062, 583));
    EXPECT_EQ(backdrop.createCalls, 1);
    EXPECT_EQ(backdrop.initContentCalls, 1);
    ASSERT_NE(backdrop.content, nullptr);
    EXPECT_EQ(backdrop.contentDialog, backdrop.content);
    EXPECT_EQ(backdrop.content->initCalls, 1);
    EXPECT_TRUE(backdrop.content->isVisible());
    EXPECT_FALSE(backdrop.content->isWindow());
    // The content sits at (0,0) with the window's size, so it covers the whole backdrop.
    EXPECT_EQ(backdrop.content->geometry(), backdrop.rect());

    // The content is laid over the backdrop and moves with it.
    backdrop.move(40, 30);
    // Polled, because the window system applies the move asynchronously.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return backdrop.content->mapToGlobal(QPoint(0, 0)) == backdrop.mapToGlobal(QPoint()); }));
    // Hiding and showing again must reuse the content created at the first show.
    backdrop.hide();
    backdrop.show();
    EXPECT_EQ(backdrop.createCalls, 1); // created once
}

TEST_F(TranslucentDialogTest, PressesOnTransparentPixelsReachTheWindowBeneathOthersDrag)
{
    PressRecorder beneath;
    beneath.setGeometry(QGuiApplication::primaryScreen()->geometry());
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));

    Backdrop backdrop;
    // With centring off, the move below decides where the window appears.
    backdrop.centreOnCreate = false;
    backdrop.move(200, 150);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    // A control of the content standing over transparent pixels still takes its presses.
    auto *corner = new QPushButton(QStringLiteral("x"), backdrop.content);
    corner->setGeometry(2, 2, 30, 20);
    corner->show();
    int cornerClicks = 0;
    QObject::connect(corner, &QPushButton::clicked, [&] { ++cornerClicks; });
    // Gives the new button time to show before clicking.
    QTest::qWait(100);
    const QPoint start = backdrop.pos();

    const QPoint transparent(10, 300), opaque(300, 300);
    ASSERT_EQ(qAlpha(backdrop.backdropImage.pixel(transparent)), 0);
    ASSERT_EQ(qAlpha(backdrop.backdropImage.pixel(opaque)), 255);
    ASSERT_EQ(qAlpha(backdrop.backdropImage.pixel(QPoint(10, 10))), 0);

    // A click on a transparent pixel lands on the recorder at the same global point and does not
    // move the backdrop.
    ASSERT_TRUE(PointerTo(backdrop.mapToGlobal(transparent)));
    ASSERT_TRUE(Xdotool({"click", "1"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return beneath.presses.size() == 1; }));
    EXPECT_EQ(beneath.presses.first(), start + transparent);
    EXPECT_EQ(backdrop.pos(), start);

    // (15,12) lies inside the corner button's rectangle (2..32 by 2..22), so the button takes the
    // click and the recorder gets none.
    ASSERT_TRUE(PointerTo(backdrop.mapToGlobal(QPoint(15, 12))));
    ASSERT_TRUE(Xdotool({"click", "1"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return cornerClicks == 1; }));
    EXPECT_EQ(beneath.presses.size(), 1);

    // A drag started on an opaque pixel moves the window by exactly the drag's (40,30).
    ASSERT_TRUE(PointerDrag(backdrop.mapToGlobal(opaque), QPoint(40, 30)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return backdrop.pos() == start + QPoint(40, 30); }))
        << backdrop.pos().x() << "," << backdrop.pos().y();
    EXPECT_EQ(beneath.presses.size(), 1);
    // After the drag, the content still covers the window.
    EXPECT_EQ(backdrop.content->geometry(), backdrop.rect());
}

struct EndCase {
    const char *name;
    std::function<void(QDialog &)> end;
};

class ContentEndTest : public testing::TestWithParam<EndCase> {
protected:
    TempEnv env;
};

TEST_P(ContentEndTest, ClosesTheBackdropWindowFirst)
{
    QuitRequest quit;
    Backdrop backdrop;
    // Starts true, so a false value proves the backdrop was hidden before the content's finished
    // signal fired.
    bool backdropVisibleWhenContentEnded = true;
    // The content is created when the backdrop is shown, so it is reached only from inside the
    // run.
    QTimer::singleShot(0, [&] {
        QObject::connect(backdrop.content, &QDialog::finished,
                         [&] { backdropVisibleWhenContentEnded = backdrop.isVisible(); });
        GetParam().end(*backdrop.content);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { quit.post(); });
    guard.start(10000);

    // Every way of ending the content, OK included, ends the backdrop's run with Rejected.
    EXPECT_EQ(RunModal(backdrop, quit), int(QDialog::Rejected));
    EXPECT_FALSE(quit.isPosted());
    EXPECT_FALSE(backdrop.isVisible());
    EXPECT_FALSE(backdrop.content->isVisible());
    EXPECT_FALSE(backdropVisibleWhenContentEnded);
}

INSTANTIATE_TEST_SUITE_P(Ways, ContentEndTest,
                         testing::Values(EndCase{"Escape", [](QDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); }},
                                         EndCase{"Cancel", [](QDialog &d) { d.reject(); }},
                                         EndCase{"OK", [](QDialog &d) { d.accept(); }},
                                         EndCase{"CloseRequest", [](QDialog &d) { d.close(); }}),
                         [](const testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

TEST_F(TranslucentDialogTest, RenderComposesOverlaysUnlessSuspended)
{
    Backdrop backdrop;
    CountingOverlay shown, hidden;
    hidden.visible = false;
    backdrop.overlays = {&shown, &hidden};
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
    EXPECT_EQ(shown.draws, 1); // the render at creation
    EXPECT_EQ(hidden.draws, 0);

    const struct {
        bool suspended;
        int drawsAfter;
    } cases[] = {{true, 1}, {false, 2}, {true, 2}};
    for (const auto &c : cases) {
        backdrop.renderSuspended = c.suspended;
        // Calls the render entry point through the IRenderListener interface, as a render source
        // would.
        static_cast<IRenderListener &>(backdrop).OnRenderNeeded();
        EXPECT_EQ(shown.draws, c.drawsAfter) << c.suspended;
    }
    // An overlay that reports itself invisible is never drawn.
    EXPECT_EQ(hidden.draws, 0);
}

TEST_F(TranslucentDialogTest, WithoutContentOrImageTheWindowStillWorks)
{
    Backdrop bare;
    bare.withContent = false;
    bare.backdropImage = QImage();
    bare.show();
    QTest::qWait(50);
    EXPECT_EQ(bare.createCalls, 1);
    EXPECT_EQ(bare.contentDialog, nullptr);
    EXPECT_EQ(bare.initContentCalls, 1);
    // Without an image the window gets at most one pixel of width, yet it still shows and closes.
    EXPECT_LE(bare.width(), 1);
    bare.close();
    EXPECT_FALSE(bare.isVisible());
}

} // namespace
