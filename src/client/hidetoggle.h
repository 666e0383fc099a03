#pragma once
namespace kestro {

// The hide/restore toggle of the game window as a state change, and how a hide request
// is carried out on a desktop that may lack a tray or a global hot key.

struct HideState {
    bool hidden = false;
    bool soundOn = true;
    bool soundPaused = false;
};

struct HideStep {
    HideState next;
    bool sendSoundOff = false;
    bool sendSoundOn = false;
    bool activate = false; // bring the window to the foreground
};

// Hiding with the sound on pauses it (soundOn stays true); showing resumes a paused sound
// and always activates the window.
HideStep ToggleHide(const HideState &state);

enum class HideMode {
    Hide,     // leave the screen and the task bar; the tray icon or F9 brings it back
    Minimise, // nothing could bring a hidden window back: minimise instead
};
HideMode ChooseHideMode(bool trayAvailable, bool globalHotKeyActive);

} // namespace kestro
