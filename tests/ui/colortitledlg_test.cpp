/*
 * Drives a CColorTitleDlg subclass and checks its caption band: sound switching on minimise and
 * restore, the maximise button's picture and tooltip, the settings menu's entries and position,
 * the hide button, double clicks, and band moves and edge resizes. TitleWindow turns each signal
 * the dialog emits into a string in events, so most tests end by comparing that list. The
 * parameterised suites keep their cases in tables of steps and expectations. The double-click and
 * drag tests move the real pointer through the xdotool helpers in guitest.cpp.
 */
#include "guitest.h"

#include "base/language.h"
#include "ui/art.h"
#include "ui/colortitledlg.h"

#include <QApplication>
#include <QColorSpace>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QToolTip>

using namespace kestro;

using namespace kestro::ui;

namespace {

// A fixed size and position give the pixel offsets used by the click, hover and drag tests a known
// place on screen.
class TitleWindow final : public CColorTitleDlg {
public:
    TitleWindow()
    {
        resize(1004, 630);
        move(100, 80);
        connect(this, &CColorTitleDlg::soundOnRequested, [this] { events << "on"; });
        connect(this, &CColorTitleDlg::soundOffRequested, [this] { events << "off"; });
        connect(this, &CColorTitleDlg::toggleHideRequested,
                [this](MousePress p) { events << (p == MousePress::Left ? "hide:left" : "hide:right"); });
        connect(this, &CColorTitleDlg::commandRequested, [this](int id) { events << QString("cmd:%1").arg(id); });
    }
    // Strings are filled in emission order; a minimise then a restore leaves {"off", "on"}.
    QStringList events;
};

QPoint Centre(const CaptionRect &r)
{
    // Gives the integer midpoint of a caption rectangle, used as the click or hover point for its
    // button.
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

QImage Rgb(const QImage &image)
{
    // Both sides of each pixel comparison go through this, so a grabbed widget and a cut from the
    // skin are compared in one opaque format.
    return image.convertToFormat(QImage::Format_RGB32);
}

using ColorTitleTest = UiTest;

enum class Step { PressMinimize, Restore, MinimizeCommand, WmMinimize, WmRestore };

// One sound scenario: the steps replayed on a shown window, the signals expected from them, and
// the sound and pause flags afterwards.
struct SoundCase {
    const char *name;
    bool soundOnAtStart;
    std::vector<Step> steps;
    QStringList expected;
    bool soundOnAtEnd;
    bool soundPausedAtEnd;
};

class SoundTest : public testing::TestWithParam<SoundCase> {
protected:
    TempEnv env;
};

TEST_P(SoundTest, MinimiseAndRestoreSwitchTheSoundOnce)
{
    const SoundCase &c = GetParam();
    TitleWindow w;
    w.soundOn = c.soundOnAtStart;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (Step step : c.steps) {
        switch (step) {
        case Step::PressMinimize: QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(w.minRect)); break;
        case Step::Restore: w.sysCommand(CColorTitleDlg::Command::Restore); break;
        case Step::MinimizeCommand: w.sysCommand(CColorTitleDlg::Command::Minimize); break;
        case Step::WmMinimize: w.setWindowState(Qt::WindowMinimized); break;
        case Step::WmRestore: w.setWindowState(Qt::WindowNoState); break;
        }
        // Lets each state change, and any signal it triggers, be processed before the next step.
        QTest::qWait(20);
    }
    EXPECT_EQ(w.events, c.expected);
    EXPECT_EQ(w.soundOn, c.soundOnAtEnd);
    EXPECT_EQ(w.soundPaused, c.soundPausedAtEnd);
}

// In MinimiseThenRestore the press sends "off" and leaves soundOn false and soundPaused true, then
// the restore sends "on" and sets both back. MinimiseTwice shows that a second minimise while
// paused sends nothing. RestoreWithoutPause shows that a restore with no pause in effect sends
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundTest,
    testing::Values(
        SoundCase{"MinimiseThenRestore", true, {Step::PressMinimize, Step::Restore}, {"off", "on"}, true, false},
        SoundCase{"SoundOffSendsNothing", false, {Step::PressMinimize, Step::Restore}, {}, false, false},
        SoundCase{"RestoreWithoutPause", true, {Step::Restore}, {}, true, false},
        SoundCase{"MinimiseTwice", true, {Step::MinimizeCommand, Step::MinimizeCommand}, {"off"}, false, true},
        SoundCase{"ByTheWindowManager", true, {Step::WmMinimize, Step::WmRestore}, {"off", "on"}, true, false},
        SoundCase{"MinimisedStays", true, {Step::PressMinimize}, {"off"}, false, true}),
    [](const testing::TestParamInfo<SoundCase> &info) { return std::string(info.param.name); });

TEST_F(ColorTitleTest, MaximiseButtonLookAndTipFollowTheWindowState)
{
    TitleWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QImage skin = LoadArtImage(134);
    ASSERT_FALSE(skin.isNull());

    const struct {
        bool maximized;
        SkinLook look;
        StringId tipEntry;
    } states[] = {{true, kSkinRestore, StringId::RestoreDown}, {false, kSkinMaximize, StringId::Maximize}};
    for (const auto &s : states) {
        ASSERT_TRUE(PointerTo(w.mapToGlobal(QPoint(300, 300)))); // off the band
        // The first pass maximises the normal window and the second restores it. The normal
        // picture and the tip must therefore name the action the next click would take.
        QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(w.maxRect));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized() == s.maximized; }));
        w.repaint();
        // The button is grabbed as a 28 by 26 block from the band's top, starting at the maximise
        // rectangle's left edge.
        const QRect button(w.maxRect.left, 0, 28, 26);
        EXPECT_EQ(Rgb(w.grab(button).toImage()), Rgb(skin.copy(s.look.normal))) << s.maximized;

        ASSERT_TRUE(PointerTo(w.mapToGlobal(Centre(w.maxRect))));
        // Hovering must raise the tooltip for that action and switch the button to its highlighted
        // picture.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible(); })) << s.maximized;
        EXPECT_EQ(QToolTip::text(), CLanguage::GetString(s.tipEntry));
        w.repaint();
        EXPECT_EQ(Rgb(w.grab(button).toImage()), Rgb(skin.copy(s.look.highlighted))) << s.maximized;
    }
    // Maximising and restoring emit none of the recorded signals.
    EXPECT_EQ(w.events, QStringList());
}

struct MenuCase {
    const char *name;
    QString extra;
    QStringList texts; // "-" stands for a separator
    // choose indexes the menu's actions with separators counted, so 3 picks the entry just after
    // the separator.
    int choose;
    QString command;
};

class CaptionMenuTest : public testing::TestWithParam<MenuCase> {
protected:
    TempEnv env;
};

TEST_P(CaptionMenuTest, OpensBelowTheBandAtTheSettingsButton)
{
    const MenuCase &c = GetParam();
    TitleWindow w;
    w.extraMenuLine = c.extra;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    QStringList texts;
    QPoint menuPos;
    // The click below only returns once the menu closes, so the entries are read and one is chosen
    // from a timer that fires inside the menu's own loop. If no popup is up yet, texts stays empty
    // and the comparison fails.
    QTimer::singleShot(200, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menuPos = menu->pos();
        for (QAction *a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        menu->setActiveAction(menu->actions().at(c.choose));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Closes any popup still open after five seconds, so a menu the timer missed cannot hang the
    // test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    guard.start(5000);
    QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(w.settingsRect));

    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(menuPos, w.captionMenuPosition());
    // The menu's top-left must sit two pixels right of the settings button's left edge and at y
    // 28, just below the band.
    EXPECT_EQ(menuPos, w.mapToGlobal(QPoint(w.settingsRect.left + 2, 28)));
    EXPECT_EQ(w.events, QStringList{c.command});
}

// An extra line is appended after the fixed entries, and choosing it sends command 0, as the
// version case checks.
INSTANTIATE_TEST_SUITE_P(Cases, CaptionMenuTest,
                         testing::Values(MenuCase{"Plain",
                                                  {},
                                                  {QString::fromUtf8("刷新 (&F5)"), QString::fromUtf8("清理缓存"), "-",
                                                   QString::fromUtf8("Flash 设置")},
                                                  0,
                                                  "cmd:32772"},
                                         MenuCase{"FlashSettings",
                                                  {},
                                                  {QString::fromUtf8("刷新 (&F5)"), QString::fromUtf8("清理缓存"), "-",
                                                   QString::fromUtf8("Flash 设置")},
                                                  3,
                                                  "cmd:32777"},
                                         MenuCase{"VersionLineSendsCommandZero",
                                                  QString::fromUtf8("游戏版本1.2.7"),
                                                  {QString::fromUtf8("刷新 (&F5)"), QString::fromUtf8("清理缓存"), "-",
                                                   QString::fromUtf8("Flash 设置"), QString::fromUtf8("游戏版本1.2.7")},
                                                  4,
                                                  "cmd:0"}),
                         [](const testing::TestParamInfo<MenuCase> &info) { return std::string(info.param.name); });

TEST_F(ColorTitleTest, HideButtonAsksTheWindowAndDoubleClicksDoNothing)
{
    TitleWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The dialog's clockSeconds, in seconds since midnight, must be within two seconds of this
    // reading.
    const int now = QTime::currentTime().msecsSinceStartOfDay() / 1000;
    EXPECT_LE(std::abs(w.clockSeconds - now), 2);
    EXPECT_TRUE(w.soundOn);
    EXPECT_FALSE(w.soundPaused);

    QTest::mouseClick(&w, Qt::LeftButton, {}, Centre(w.hideRect));
    EXPECT_EQ(w.events, QStringList{"hide:left"});
    EXPECT_TRUE(w.isVisible()); // hiding is the derived window's business

    // Real double clicks: press, release, press, double click, release.
    const QPoint start = w.pos();
    // A real double click on the band must neither maximise nor move the window.
    ASSERT_TRUE(PointerTo(w.mapToGlobal(QPoint(300, 12))));
    ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "40", "1"}));
    QTest::qWait(300);
    EXPECT_EQ(w.windowState(), Qt::WindowNoState);
    EXPECT_EQ(w.pos(), start);
    // The second press of a double click on a button does not act again.
    ASSERT_TRUE(PointerTo(w.mapToGlobal(Centre(w.maxRect))));
    ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "40", "1"}));
    QTest::qWait(300);
    // The window ends maximised from the first click alone, and no signal is recorded beyond the
    // earlier hide.
    EXPECT_TRUE(w.isMaximized());
    EXPECT_EQ(w.events, QStringList{"hide:left"});
}

struct DragCase {
    const char *name;
    // Computes the press point from the window size, so the edge cases can reach the last column
    // or row.
    std::function<QPoint(const QSize &)> from;
    QPoint delta;
    // moved is the expected shift of the top-left corner, and grown is the expected change in
    // size.
    QPoint moved;
    QSize grown;
};

class TitleDragTest : public testing::TestWithParam<DragCase> {
protected:
    TempEnv env;
};

// Content that takes every press, as the game page does.
class GreedyContent final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
};

TEST_P(TitleDragTest, BandMovesEdgesResize)
{
    const DragCase &c = GetParam();
    TitleWindow w;
    // Content covering the whole client area shows that the band and edges still react even when a
    // child accepts every press.
    auto *content = new GreedyContent(w.clientArea());
    content->setGeometry(w.clientArea()->rect());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect start = w.geometry();
    ASSERT_TRUE(PointerDrag(w.mapToGlobal(c.from(w.size())), c.delta));
    const QRect expected(start.topLeft() + c.moved, start.size() + c.grown);
    // Waits for the geometry, since a move or resize may land after the drag returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.geometry() == expected; }))
        << w.geometry().x() << "," << w.geometry().y() << " " << w.width() << "x" << w.height();
    // The client area keeps a 2 pixel border left, right and bottom and 28 pixels at the top; a
    // 1004 by 630 window gives QRect(2, 28, 1000, 600).
    EXPECT_EQ(w.clientArea()->geometry(), QRect(2, 28, w.width() - 4, w.height() - 30));
}

// In LeftEdge, dragging by -40 moves the left side out, so x drops by 40 and the width grows by 40
// while the right side stays put. The inner-pixel cases press 3 pixels in from an edge, inside the
// client area.
INSTANTIATE_TEST_SUITE_P(
    Cases, TitleDragTest,
    testing::Values(
        DragCase{"Band", [](const QSize &) { return QPoint(400, 12); }, {50, 40}, {50, 40}, {0, 0}},
        DragCase{"RightEdge", [](const QSize &s) { return QPoint(s.width() - 1, 300); }, {60, 0}, {0, 0}, {60, 0}},
        DragCase{"BottomRightCorner",
                 [](const QSize &s) { return QPoint(s.width() - 1, s.height() - 1); },
                 {30, 20},
                 {0, 0},
                 {30, 20}},
        DragCase{"LeftEdge", [](const QSize &) { return QPoint(0, 300); }, {-40, 0}, {-40, 0}, {40, 0}},
        // The band's inner pixels lie over the content, which must not take them.
        DragCase{"LeftEdgeInnerPixel", [](const QSize &) { return QPoint(3, 300); }, {-40, 0}, {-40, 0}, {40, 0}},
        DragCase{"RightEdgeInnerPixel", [](const QSize &s) { return QPoint(s.width() - 4, 300); }, {60, 0}, {0, 0},
                 {60, 0}},
        DragCase{"BottomEdgeInnerPixel", [](const QSize &s) { return QPoint(500, s.height() - 4); }, {0, 30}, {0, 0},
                 {0, 30}}),
    [](const testing::TestParamInfo<DragCase> &info) { return std::string(info.param.name); });

} // namespace
