/*
 * Tests RunModal, which runs a dialog or widget until it ends or a QuitRequest is posted. It
 * returns the dialog's result, 0 when a plain widget's close is accepted, or -1 when the quit
 * request ends the run. Each test queues its action on a zero-delay timer so the action fires
 * inside RunModal's event loop. A 10-second guard timer ends any run that would otherwise hang,
 * and each case checks a result the guard does not produce. Nested runs show that a parentless
 * window stays non-modal and a child is modal only to its parent.
 */
#include "guitest.h"

#include "base/quitrequest.h"
#include "ui/modalrun.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QTest>
#include <QTimer>

using namespace kestro;

namespace {

// A widget that ignores its close events while refuse is true, so a refused close can be shown not
// to end the run.
class Refusing final : public QWidget {
public:
    bool refuse = true;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (refuse)
            event->ignore();
    }
};

// One way of ending a run: act fires once inside RunModal, result is what RunModal must return,
// and visibleAfter is the dialog's visibility afterwards.
struct DialogCase {
    const char *name;
    std::function<void(QDialog &, QuitRequest &)> act;
    int result;
    bool visibleAfter;
};

class RunModalDialogTest : public testing::TestWithParam<DialogCase> {
protected:
    TempEnv env;
};

TEST_P(RunModalDialogTest, EndsWithTheDialogOrTheQuitRequest)
{
    const DialogCase &c = GetParam();
    QuitRequest quit;
    QDialog dialog;
    // A zero-delay single shot fires only when the event loop turns, which here is inside
    // RunModal.
    QTimer::singleShot(0, [&] { c.act(dialog, quit); });
    QTimer guard;
    guard.setSingleShot(true);
    // 99 is a result no case expects, so a run ended by the guard fails the result check instead
    // of blocking the suite.
    QObject::connect(&guard, &QTimer::timeout, [&] { dialog.done(99); });
    guard.start(10000);
    EXPECT_EQ(RunModal(dialog, quit), c.result);
    EXPECT_EQ(dialog.isVisible(), c.visibleAfter);
}

// Close ends with Rejected, and the quit request ends with -1 even though 2 was posted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunModalDialogTest,
    testing::Values(DialogCase{"Done", [](QDialog &d, QuitRequest &) { d.done(3); }, 3, false},
                    DialogCase{"Close", [](QDialog &d, QuitRequest &) { d.close(); }, int(QDialog::Rejected), false},
                    DialogCase{"HidingDoesNotEndTheRun",
                               [](QDialog &d, QuitRequest &) {
                                   // Hiding alone does not end the run; 100 ms later the dialog is
                                   // shown again and done(5) ends it with 5.
                                   d.hide();
                                   QTimer::singleShot(100, &d, [&d] {
                                       d.show();
                                       d.done(5);
                                   });
                               },
                               5, false},
                    DialogCase{"QuitRequest", [](QDialog &, QuitRequest &q) { q.post(2); }, -1, false}),
    [](const testing::TestParamInfo<DialogCase> &info) { return std::string(info.param.name); });

using RunModalTest = UiTest;

TEST_F(RunModalTest, PostedRequestReturnsAtOnceWithoutShowing)
{
    QuitRequest quit;
    // The request is posted before RunModal starts, so the run must end with -1 without ever
    // showing the dialog.
    quit.post();
    QTest::qWait(10);
    ASSERT_TRUE(quit.isPosted());
    QDialog dialog;
    EXPECT_EQ(RunModal(dialog, quit), -1);
    EXPECT_FALSE(dialog.isVisible());
    // Qt sets this attribute on any explicit show or hide, so its absence proves RunModal never
    // called either.
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_WState_ExplicitShowHide));
}

TEST_F(RunModalTest, PlainWidgetEndsWhenItsCloseIsAccepted)
{
    QuitRequest quit;
    Refusing widget;
    QTimer::singleShot(0, [&] {
        widget.close(); // refused: the run goes on
        QTimer::singleShot(100, [&] {
            EXPECT_TRUE(widget.isVisible());
            widget.refuse = false;
            widget.close();
        });
    });
    QTimer guard;
    guard.setSingleShot(true);
    // Here the guard posts the quit request, so the isPosted check at the end tells an accepted
    // close apart from a timeout.
    QObject::connect(&guard, &QTimer::timeout, [&] { quit.post(); });
    guard.start(10000);
    EXPECT_EQ(RunModal(widget, quit), 0);
    EXPECT_FALSE(widget.isVisible());
    EXPECT_FALSE(quit.isPosted());
}

// Only the owner is blocked: a window without a parent blocks no other window (its tray
// icon lives in one), a window with a parent is modal to that parent.
TEST_F(RunModalTest, BlocksOnlyTheParent)
{
    QuitRequest quit;
    QDialog top;
    QDialog child(&top);
    bool checked = false;
    // Runs inside top's run: top has no parent, so no widget is application-modal yet.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(top.windowModality(), Qt::NonModal);
        // This nested timer fires inside the child's run, while the child is the active modal
        // widget.
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), &child);
            EXPECT_EQ(child.windowModality(), Qt::WindowModal);
            checked = true;
            child.done(4);
        });
        // The nested run returns the child's 4, and only then is top ended with 1.
        EXPECT_EQ(RunModal(child, quit), 4);
        top.done(1);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { quit.post(); });
    guard.start(10000);
    EXPECT_EQ(RunModal(top, quit), 1);
    // Confirms the checks inside the child's run actually ran.
    EXPECT_TRUE(checked);
}

} // namespace
