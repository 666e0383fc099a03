#include "guitest.h"

#include "ui/colortitledlg.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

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
    static const QRegularExpression panel(QStringLiteral("(0x[0-9a-f]+) \"panel\": \\(\"panel\" \"trayer\"\\)"));
    const QRegularExpressionMatch m = panel.match(XwininfoTree({"-root", "-tree"}));
    if (!m.hasMatch())
        return -1;
    const QString tree = XwininfoTree({"-tree", "-id", m.captured(1)});
    static const QRegularExpression window(QStringLiteral("^\\s+0x[0-9a-f]+ "), QRegularExpression::MultilineOption);
    return int(tree.count(window));
}

class TrayTest : public UiTest {
protected:
    void SetUp() override
    {
        m_trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                  "--width", "120", "--height", "24", "--SetDockType", "false"});
        ASSERT_TRUE(m_trayer.waitForStarted(5000)) << "trayer is installed by scripts/setup";
        ASSERT_TRUE(
            WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable() && TrayPanelDescendants() >= 0; }, 10000));
    }
    void TearDown() override
    {
        m_trayer.terminate();
        m_trayer.waitForFinished(5000);
    }
    QProcess m_trayer;
};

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
    EXPECT_TRUE(WaitFor([&] { return TrayPanelDescendants() > before; }, 10000));

    QList<int> notified;
    QObject::connect(window, &CColorTitleDlg::trayNotify, [&](int m) { notified << m; });
    emit window->trayIcon->activated(QSystemTrayIcon::Trigger);
    emit window->trayIcon->activated(QSystemTrayIcon::Context);
    emit window->trayIcon->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(notified, (QList<int>{0x0201, 0x0204}));

    delete window;
    EXPECT_TRUE(WaitFor([&] { return TrayPanelDescendants() == before; }, 10000));
}

TEST_F(TrayTest, EndingTheWindowRemovesTheIcon)
{
    const int before = TrayPanelDescendants();
    CColorTitleDlg window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitFor([&] { return TrayPanelDescendants() > before; }, 10000));
    window.done(0);
    EXPECT_FALSE(window.hasTrayIcon());
    EXPECT_TRUE(WaitFor([&] { return TrayPanelDescendants() == before; }, 10000));
}

} // namespace
