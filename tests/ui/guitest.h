#pragma once
// Helpers of the window framework's GUI tests: real pointer input through xdotool on the
// Xvfb display, and a sample content dialog laid out like the start window's.

#include "support/tempenv.h"
#include "ui/standarddialog.h"

#include <QLabel>
#include <QPoint>
#include <QStringList>
#include <gtest/gtest.h>

// Runs xdotool with args; true when it exited with 0.
bool Xdotool(const QStringList &args);
// Moves the real pointer to a screen point.
bool PointerTo(QPoint global);
// Left press, move by delta in steps, release: a real drag on the display.
bool PointerDrag(QPoint fromGlobal, QPoint delta);

// A content dialog with the six picture buttons (art 142, 131, 138, 133, 140, 136) at the
// start window's layout places and a sign-in panel where the login page goes.
class SampleContent final : public kestro::CStandardDialog {
public:
    explicit SampleContent(QWidget *parent);
    int initCalls = 0;

protected:
    void OnInitDialog() override;
};

class UiTest : public testing::Test {
protected:
    TempEnv env;
};
