#pragma once
// The game window's movie commands: which FlashCall request does what, the FSCommand
// rule and the clock value. Pure functions; the window acts on the result.

#include <QString>

#include <array>
#include <cstdint>

namespace kestro {

enum class FlashCallAction {
    Nothing, // "IsDesktop", or no known name
    ExitGameToLogin,
    WindowReturn,
    SoundButtonOn,
    SoundButtonOff,
    SetTitleText,
    SetVersionText,
    SyncClock,
};

struct FlashCallName {
    const char *name;
    FlashCallAction action;
    bool takesArgument; // the request's first string value is the argument
};

// Searched in this order; the first name found anywhere in the request decides, even
// when it only occurs inside another command's argument.
inline constexpr std::array<FlashCallName, 8> kFlashCallTable = {{
    {"IsDesktop", FlashCallAction::Nothing, false},
    {"ExitGameToLogin", FlashCallAction::ExitGameToLogin, false},
    {"WindowReturn", FlashCallAction::WindowReturn, false},
    {"SetSoundBtnOn", FlashCallAction::SoundButtonOn, false},
    {"SetSoundBtnOff", FlashCallAction::SoundButtonOff, false},
    {"SetTitleText", FlashCallAction::SetTitleText, true},
    {"SetVerText", FlashCallAction::SetVersionText, true},
    {"SyncDesktopTimer", FlashCallAction::SyncClock, true},
}};

// The table entry that decides for request, or nullptr when none of the names occurs.
// Exact, case-sensitive substring search.
const FlashCallName *MatchFlashCall(const QString &request);

// FSCommand names are compared whole, exactly and with case.
inline constexpr char kAddUserDataCommand[] = "AddUserData";
bool IsAddUserDataCommand(const QString &command);

// The clock argument read as a base-10 wcstol with a 32-bit long: blanks skipped, an
// optional sign, digits up to the first other character, 0 without digits, values
// beyond the 32-bit range clamped to its limits.
std::int32_t ParseClockSeconds(const QString &text);

} // namespace kestro
