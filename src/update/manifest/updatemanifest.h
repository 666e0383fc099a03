#pragma once
// version.txt: an INI file whose section "update" names the current launcher and the
// pages it shows. Read with the rules of the classic profile-string reader:
//  - section and key names compare without letter case; blanks (space, tab) around
//    names and values are trimmed;
//  - one pair of matching surrounding quotes (" or ') is removed from a value;
//  - the first occurrence of a key in a section "update" wins, later ones are ignored;
//  - a value holds at most kValueLength characters (UTF-16 units), the rest is cut;
//  - a missing file, section or key gives the empty string; other keys are ignored;
//  - UTF-8 with or without BOM, UTF-16 (LE or BE) with BOM; CRLF, LF or CR line ends.
// Malformed UTF-8 reads as replacement characters; binary data and long lines are just
// text that matches no key. Only the first kMaxFileBytes of a file are looked at.

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kestro {

// More patches than this in a manifest are ignored.
inline constexpr int kMaxPatches = 8;
// A patch needing a larger window is refused: its decoder would take more memory than a
// player's machine should give an update.
inline constexpr int kMaxPatchWindowLog = 28;
inline constexpr int kMinPatchWindowLog = 10; // the smallest window a zstd frame has

// One patch from the manifest, every field checked.
struct PatchSource {
    QString base;          // SHA-256 of the executable it applies to
    quint64 baseSize = 0;
    QString url;
    quint64 size = 0;      // of the patch bytes
    QString sha256;        // of the patch bytes
    int windowLog = 0;     // the decoder's window cap while applying it

    bool operator==(const PatchSource &) const = default;
};

// The compressed full executable, every field checked.
struct CompressedSource {
    QString url;
    quint64 size = 0;
    QString sha256;
};

// A patch's keys as the file holds them (patchKbase, ...); the text, unchecked.
struct PatchKeys {
    QString base, basesize, url, size, sha256, windowlog;
    bool operator==(const PatchKeys &) const = default;
};

struct UpdateManifest {
    static constexpr int kValueLength = 259;
    static constexpr qint64 kMaxFileBytes = 1 << 20;
    static constexpr char kSection[] = "update";

    QString exever;    // MD5 text of the current launcher executable (case does not matter)
    QString exeurl;    // URL of the newest launcher executable
    QString loginweb;  // login page
    QString offweb;    // official website
    QString chaweb;    // recharge system
    QString cusweb;    // customer service
    QString bbsweb;    // game forum
    QString noticeweb; // notice page shown while updating
    QString exesize;   // size of the executable at exeurl in bytes, decimal
    QString exesha256; // SHA-256 of that executable, 64 lower-case hex digits
    QString serial;    // decimal; a signed manifest older than one accepted before is refused
    // Optional cheaper ways to the same executable; a malformed group is ignored.
    QString exezurl;    // the zstd-compressed executable
    QString exezsize;   // its size in bytes
    QString exezsha256; // SHA-256 of the compressed bytes
    QString patches;    // how many patchK groups follow, 0..kMaxPatches (more are ignored)
    std::array<PatchKeys, kMaxPatches> patch; // patch[0] holds patch1...

    // Whether the text has a section "update" (by the reader's rules): an answer without one
    // (a captive portal's page, an error text) is not a manifest.
    static bool HasSection(const QByteArray &bytes);
    // Reads the file at path; a missing or unreadable file gives all values empty.
    static UpdateManifest Read(const QString &path);
    // Same rules on file contents already in memory.
    static UpdateManifest Parse(const QByteArray &bytes);

    // version.txt text (UTF-8, CRLF) in section "update", keys in the order above, empty
    // values included for the first eleven; the compressed and patch keys follow only when set. Line breaks inside a value are dropped; a value with outer blanks or
    // outer quotes is wrapped in quotes, so Parse gives back every value of at most
    // kValueLength characters.
    QByteArray ToText() const;

    bool operator==(const UpdateManifest &) const = default;

    // exesize as a positive number of bytes; 0 when missing or malformed.
    quint64 ExeSize() const;
    // exesha256 is exactly 64 lower-case hex digits.
    bool HasExeSha256() const;
    // Everything an update needs: an exeurl, a positive exesize and a well-formed exesha256.
    bool CanStartUpdate() const { return !exeurl.isEmpty() && ExeSize() > 0 && HasExeSha256(); }
    // The compressed file, when its three keys are all well formed.
    std::optional<CompressedSource> Compressed() const;
    // The first min(patches, kMaxPatches) patches whose six keys are well formed and whose
    // window is at most kMaxPatchWindowLog; the others are left out.
    std::vector<PatchSource> Patches() const;
};

// Exactly 64 lower-case hex digits.
bool IsSha256Text(QStringView text);

// A decimal number of digits only (no sign, no blanks) that fits 64 bits.
std::optional<quint64> ParseDecimal(QStringView text);

// The profile-string lookup behind UpdateManifest: value of key in section of an INI
// text, or empty. Exposed for other INI-shaped inputs and for tests.
QString GetProfileString(const QByteArray &bytes, QStringView section, QStringView key);

// Decodes INI bytes to text by their BOM: UTF-16 LE/BE with BOM, else UTF-8 (BOM dropped).
QString DecodeProfileText(const QByteArray &bytes);

} // namespace kestro
