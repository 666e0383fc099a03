/*
 * Turns a hide/restore press into the next state plus the sound and activation messages to send,
 * and picks hide or minimise from what could bring the window back.
 */
#include "client/hidetoggle.h"

namespace kestro {

HideStep ToggleHide(const HideState &state)
{
    HideStep step;
    step.next = state;
    step.next.hidden = !state.hidden;
    if (step.next.hidden) {
        // With sound already off nothing is paused, so the later restore sends no sound-on.
        if (state.soundOn) {
            step.next.soundPaused = true;
            step.sendSoundOff = true;
        }
    } else {
        if (state.soundPaused) {
            step.next.soundPaused = false;
            step.sendSoundOn = true;
        }
        step.activate = true;
    }
    return step;
}

HideMode ChooseHideMode(bool trayAvailable, bool globalHotKeyActive)
{
    // Either way back is enough for a true hide.
    return trayAvailable || globalHotKeyActive ? HideMode::Hide : HideMode::Minimise;
}

} // namespace kestro
