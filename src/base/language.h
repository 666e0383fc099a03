#pragma once
#include <QString>

namespace kestro {

// Entries of the string table, named after what they say; the value is the table index.
enum class StringId : int {
    QuitGameQuestion = 0,
    QuitChoicePrompt = 1,
    Sound = 2,
    HideWindow = 3,
    Minimize = 4,
    Restore = 5,
    Close = 6,
    CleaningWait = 7,
    FlashPlayerMissing = 8,
    GameClient = 9,
    TrayShowIconHint = 10,
    TrayWrenchHint = 11,
    DownloadingUpdate = 12,
    ExecutableName = 13,
    FileSize = 14,
    DownloadSpeed = 15,
    GameVersion = 16,
    RefreshF5 = 17,
    HideRestoreF9 = 18,
    ClearCache = 19,
    AskAgain = 20,
    FlashSettings = 21,
    Exit = 22,
    ClearBrowserCache = 23,
    StartCleaning = 24,
    ClearFlashCache = 25,
    ClearCacheConfirm = 26,
    QuitContinueQuestion = 27,
    MinimizeToTray = 28,
    QuitGame = 29,
    RememberChoice = 30,
    Ok = 31,
    Cancel = 32,
    ProductName = 33,
    Maximize = 34,
    Settings = 35,
    RestoreDown = 36,
    SoundOn = 37,
    SoundOff = 38,
    CloseHint = 39,
    CacheCleanerTitle = 40,
    QuitUpdateQuestion = 41,
    ChoiceResetNotice = 42,
    NetworkBusy = 43,
    QuitStartingQuestion = 44,
    UpdateFailed = 45,
};

// The 46 UI texts.
class CLanguage {
public:
    virtual ~CLanguage() = default;
    static constexpr int kCount = 46;
    // An id outside the table gives an empty string.
    static QString GetString(StringId id);
};

} // namespace kestro
