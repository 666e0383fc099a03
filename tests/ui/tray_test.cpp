/*
 * Tests the tray icon of CColorTitleDlg against a real tray host, trayer, which is started once
 * for the whole suite. Whether an icon is present is measured by counting the windows under
 * trayer's panel through xwininfo. An embedded icon raises that count, and removing the icon
 * brings it back to the earlier value. SetUp waits until the count holds still across two polls
 * and Qt reports a tray before any test runs.
 */
#include "guitest.h"

#include "base/language.h"
#include "ui/colortitledlg.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>

using namespace kestro;

namespace {

// Runs xwininfo with args, waits up to 10 s and returns its standard output, which is empty if it
// could not run.
QString XwininfoTree(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"), args);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Windows inside the tray host's panel: every embedded icon adds some.
int TrayPanelDescendants()
{
    // Finds the id of trayer's panel window in the root tree by its name and class; without that
    // line the count is -1.
    static const QRegularExpression panel(QStringLiteral("(0x[0-9a-f]+) \"panel\": \\(\"panel\" \"trayer\"\\)"));
    const QRegularExpressionMatch m = panel.match(XwininfoTree({"-root", "-tree"}));
    if (!m.hasMatch())
        return -1;
    const QString tree = XwininfoTree({"-tree", "-id", m.captured(1)});
    // Each indented line that starts with a hex id is one window in the panel's subtree.
    static const QRegularExpression window(QStringLiteral("^\\s+0x[0-9a-f]+ "), QRegularExpression::MultilineOption);
    return int(tree.count(window));
}

// One tray host for the suite: Qt keeps track of the tray it found, so the host is not
// restarted between tests.
class TrayTest : public UiTest {
protected:
    static void SetUpTestSuite()
    {
        s_trayer = new QProcess;
        s_trayer->start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                   "--width", "120", "--height", "24", "--SetDockType", "false"});
    }
    static void TearDownTestSuite()
    {
        s_trayer->terminate();
        s_trayer->waitForFinished(5000);
        delete s_trayer;
        s_trayer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_trayer->waitForStarted(5000)) << "trayer is installed by scripts/setup";
        // Ready when the tray is announced and the panel's own windows have settled.
        int last = -2;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const int now = TrayPanelDescendants();
                const bool settled = now >= 0 && now == last;
                last = now;
                // Spaces successive polls 100 ms apart.
                QTest::qWait(100);
                return settled && QSystemTrayIcon::isSystemTrayAvailable();
            },
            10000));
    }
    static QProcess *s_trayer;
};
QProcess *TrayTest::s_trayer = nullptr;

TEST_F(TrayTest, IconLivesAsLongAsTheWindow)
{
    const int before = TrayPanelDescendants();
    auto *window = new CColorTitleDlg;
    window->resize(1004, 630);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(window->hasTrayIcon());
    EXPECT_EQ(window->trayIcon->toolTip(), QString::fromUtf8("游戏客户端"));
    EXPECT_TRUE(window->trayIcon->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return TrayPanelDescendants() > before; }, 10000));
    // The one-time balloon, shown by Qt as a small window of its own next to the icon.
    const auto balloonTexts = [] {
        QStringList texts;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && QByteArray(top->metaObject()->className()) == "QBalloonTip") {
                for (QLabel *label : top->findChildren<QLabel *>())
                    texts << label->text();
            }
        }
        return texts;
    };
    // Both hints must appear within 15 s; on failure, the texts that were found are printed joined
    // by '|'.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList texts = balloonTexts();
            return texts.contains(CLanguage::GetString(StringId::TrayWrenchHint)) &&
                   texts.contains(CLanguage::GetString(StringId::TrayShowIconHint));
        },
        15000))
        << qPrintable(balloonTexts().join('|'));

    QList<ui::MousePress> notified;
    QObject::connect(window, &CColorTitleDlg::trayNotify, [&](ui::MousePress p) { notified << p; });
    // Trigger is reported as Left and Context as Right, while DoubleClick is not reported at all.
    emit window->trayIcon->activated(QSystemTrayIcon::Trigger);
    emit window->trayIcon->activated(QSystemTrayIcon::Context);
    emit window->trayIcon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(notified, (QList<ui::MousePress>{ui::MousePress::Left, ui::MousePress::Right}));

    // Deleting the window takes its icon out of the panel.
    delete window;
    EXPECT_TRUE(QTest::qWaitFor([&] { return TrayPanelDescendants() == before; }, 10000));
}

TEST_F(TrayTest, EndingTheWindowRemovesTheIcon)
{
    const int before = TrayPanelDescendants();
    CColorTitleDlg window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return TrayPanelDescendants() > before; }, 10000));
    // Ending the window drops its icon at once, and the panel count then returns to its earlier
    // value.
    window.done(0);
    EXPECT_FALSE(window.hasTrayIcon());
    EXPECT_TRUE(QTest::qWaitFor([&] { return TrayPanelDescendants() == before; }, 10000));
}

} // namespace
