#pragma once
// What main hands to the window stage (launcher/uistage.h), and the stage's entry point.

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace kestro {

class DecisionWork;

struct UiStageStart {
    int argc = 0;
    char **argv = nullptr;
    QStringList args;             // argv as received, for the update decision
    QByteArray playerEngineFlags; // QTWEBENGINE_CHROMIUM_FLAGS, taken out of the environment
    bool seedFailed = false;      // the packaged seed could not install the player's copy
    std::shared_ptr<DecisionWork> decisionWork;
};

} // namespace kestro

// The name the Linux side looks the entry up by.
extern "C" int kestro_ui_stage_main(const kestro::UiStageStart *start);
