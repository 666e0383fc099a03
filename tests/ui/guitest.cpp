/*
 * Provides the shared GUI test helpers. Xdotool runs the xdotool command, and PointerTo and
 * PointerDrag build real pointer moves and drags from it. SampleContent is a dialog filled with
 * art labels and a login-style page, for tests that need realistic content. Each pointer helper
 * pauses after acting so Qt can handle the resulting events before the caller checks anything, and
 * each reports failure as false instead of failing the test itself.
 */
#include "guitest.h"

#include "ui/art.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kestro;

// Returns true only if the command finishes within ten seconds, exits normally and returns status
// 0; a timeout or a crash gives false.
bool Xdotool(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(10000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PointerTo(QPoint global)
{
    const bool ok = Xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    // Gives Qt time to see the motion before the caller checks hover or tooltip state.
    QTest::qWait(50);
    return ok;
}

bool PointerDrag(QPoint from, QPoint delta)
{
    // Presses only after the pointer is in place, and returns false if either step fails.
    if (!PointerTo(from) || !Xdotool({"mousedown", "1"}))
        return false;
    QTest::qWait(50);
    const int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        // QPoint division rounds to whole pixels. For a delta of (50, 40), the first step lands
        // 13, 10 away and the last lands exactly on from plus delta.
        const QPoint p = from + delta * i / steps;
        if (!Xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}))
            return false;
        // Short pauses between the four moves let the window see the motion in steps instead of
        // one jump.
        QTest::qWait(30);
    }
    const bool ok = Xdotool({"mouseup", "1"});
    QTest::qWait(50);
    return ok;
}

SampleContent::SampleContent(QWidget *parent) : CStandardDialog(parent) {}

void SampleContent::OnInitDialog()
{
    // Runs the base setup first, then counts the calls in initCalls.
    CStandardDialog::OnInitDialog();
    ++initCalls;
    const struct {
        int id;
        int art;
        QRect rect;
    } pictures[] = {
        {1005, 142, {502, 137, 68, 25}}, {1006, 131, {580, 137, 68, 25}}, {1007, 138, {798, 137, 68, 25}},
        {1008, 133, {873, 137, 68, 25}}, {1009, 140, {920, 121, 18, 19}}, {1010, 136, {941, 121, 18, 19}},
    };
    // Each picture becomes a QLabel named by its id and placed at a fixed rectangle inside the
    // areas the backdrop test requires to be opaque.
    for (const auto &p : pictures) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::number(p.id));
        label->setPixmap(kestro::ui::LoadArt(p.art));
        label->setGeometry(p.rect);
    }

    // Stands where the login page goes (482, 175, 470 x 320).
    auto *page = new QWidget(this);
    // The object name doubles as the #1011 selector in the style sheet, so the gradient applies to
    // this page and not to its children.
    page->setObjectName(QStringLiteral("1011"));
    page->setGeometry(482, 175, 470, 320);
    page->setStyleSheet(
        QStringLiteral("#1011 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2b1a26, stop:1 #140b12); }"
                       "QLabel { color: #e9d6a8; font-size: 13px; }"
                       "QLabel#title { color: #f2cf72; font-size: 20px; font-weight: bold; }"
                       "QLineEdit { background: #f6eddc; border: 1px solid #7d6829; border-radius: 3px; padding: 5px;"
                       " font-size: 13px; color: #2a1626; }"
                       "QPushButton { color: #3a0f22; font-size: 15px; font-weight: bold; border: 1px solid #7d5a1c;"
                       " border-radius: 4px; padding: 7px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                       " stop:0 #ffe7a0, stop:0.5 #e0aa48, stop:1 #a8701e); }"));
    auto *layout = new QVBoxLayout(page);
    // With 90 pixel side margins, the rows are 290 pixels wide inside the 470 pixel page.
    layout->setContentsMargins(90, 28, 90, 24);
    layout->setSpacing(8);
    auto *title = new QLabel(QString::fromUtf8("欢迎来到星弦"), page);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    layout->addWidget(new QLabel(QString::fromUtf8("账号"), page));
    auto *account = new QLineEdit(page);
    account->setPlaceholderText(QString::fromUtf8("请输入游戏账号"));
    layout->addWidget(account);
    layout->addWidget(new QLabel(QString::fromUtf8("密码"), page));
    auto *password = new QLineEdit(page);
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(QString::fromUtf8("请输入密码"));
    layout->addWidget(password);
    layout->addSpacing(8);
    auto *login = new QPushButton(QString::fromUtf8("进入游戏"), page);
    // Keeps the button from becoming an auto-default button when it gets focus.
    login->setAutoDefault(false);
    layout->addWidget(login);
    auto *links = new QLabel(QString::fromUtf8("注册账号  |  找回密码"), page);
    links->setAlignment(Qt::AlignCenter);
    layout->addWidget(links);
    // The trailing stretch keeps the rows at the top of the 320 pixel page.
    layout->addStretch();
}
