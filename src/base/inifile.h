#pragma once
// The launcher's one INI reader, Qt-free, so the OS sides can use it too. Its two callers
// read two dialects, each kept exactly as its files are written and read elsewhere:
//
//   Settings  the desktop settings file (zavex.conf), as QSettings writes it. The bytes are
//             taken as they are; a line ends at '\n'; space, tab, CR and LF are blanks; a
//             line whose first character is ';' or '#' is a comment; a header is exactly
//             "[name]" (another line that starts with '[' names no section); names are
//             compared byte for byte; a key line is anything with a '=' (its key may be
//             empty); a value loses one pair of outer double quotes, and \\ and \" in it
//             stand for \ and ".
//   Profile   a profile as GetPrivateProfileString reads it (the manifest, the update-state
//             records). The bytes are decoded by their BOM (DecodeText); a line ends at '\n'
//             or '\r'; space, tab, VT and FF are blanks; there are no comments; a header
//             names what stands between '[' and the first ']', trimmed (the rest of the line
//             is ignored; without a ']' it names no section); names are compared without
//             case; a key line has a key before its first '='; a value loses one pair of
//             matching outer double or single quotes.
//
// In both, keys and values are trimmed, a value is the rest of its line after the first
// '=' (no comment ends it), and every section of the name counts: the first line of a key
// in any of them wins.

#include <optional>
#include <string>
#include <string_view>

namespace kestro::ini {

enum class Dialect { Settings, Profile };

// The text a file's bytes hold, in UTF-8. Settings: the bytes as they are. Profile: UTF-16
// LE or BE after its BOM, else UTF-8 without its BOM; a second BOM at the start is dropped
// too. Each byte of a malformed UTF-8 sequence reads as U+FFFD, one that the end of the
// bytes cuts short is dropped, as is a last odd byte of UTF-16; a UTF-16 surrogate without
// its pair is kept in its 3-byte form (ED A0..BF xx), so that Utf16() gives it back.
std::string DecodeText(std::string_view bytes, Dialect dialect);

// The UTF-16 units of text (UTF-8, a lone surrogate in its 3-byte form allowed), for callers
// that keep their text in UTF-16: DecodeText's UTF-16 read back unit for unit. Any other
// malformed byte reads as U+FFFD.
std::u16string Utf16(std::string_view text);

// Whether two section or key names are the same in the dialect: Settings byte for byte,
// Profile without the case of ASCII letters. (The manifest's reader, in Qt, folds the case
// of every letter: the same for the ASCII names it looks for.)
bool SameName(std::string_view a, std::string_view b, Dialect dialect);

// A value as written after the '=' (trimmed), read: its quotes and escapes removed.
std::string Value(std::string_view written, Dialect dialect);
// What a writer puts after the '=' so that Value() reads value back: Settings always quotes
// and escapes it; Profile quotes it only where blanks or quotes at its ends would be lost.
// value must not hold a line end.
std::string Written(std::string_view value, Dialect dialect);

struct Line {
    enum class Kind {
        Blank,   // nothing but blanks
        Comment, // Settings only
        Header,  // a line that starts with '['
        Entry,   // key=value
        Other,   // none of these (no '=', or in Profile an empty key): it sets nothing
    };
    Kind kind = Kind::Blank;
    std::string_view text;                   // the line as it stands, without its line end
    std::string_view end;                    // its line end; empty for a last line without one
    std::optional<std::string_view> section; // Header: the name it gives; none: it names none
    std::string_view key;                    // Entry: trimmed
    std::string_view value;                  // Entry: as written after the first '=', trimmed (Value reads it)
};

// The lines of a text, split and classified as the dialect reads them. A text that ends
// with a line end has no empty line after it.
class Lines {
public:
    Lines(std::string_view text, Dialect dialect) : m_rest(text), m_dialect(dialect) {}
    // The next line into line; false at the end.
    bool next(Line &line);

private:
    std::string_view m_rest;
    Dialect m_dialect;
};

// Calls onHeader() at each header that inSection(name) accepts, and onEntry(key, written)
// for every entry under one, in file order.
template <typename InSection, typename OnEntry, typename OnHeader>
void ForEachEntry(std::string_view text, Dialect dialect, InSection &&inSection, OnEntry &&onEntry, OnHeader &&onHeader)
{
    Lines lines(text, dialect);
    bool inside = false;
    for (Line line; lines.next(line);) {
        if (line.kind == Line::Kind::Header) {
            inside = line.section && inSection(*line.section);
            if (inside)
                onHeader();
        } else if (inside && line.kind == Line::Kind::Entry) {
            onEntry(line.key, line.value);
        }
    }
}

// The value of key in section (names compared as SameName), read; none when no section of
// that name holds the key.
std::optional<std::string> FindValue(std::string_view text, Dialect dialect, std::string_view section,
                                     std::string_view key);

// text with key set to value (Written) in the first section of that name, in place of its
// first line of the key or else at the section's end; every other line is kept, each ending
// as before (a last line without an end gets '\n'). A text without such a section gets one
// at its end.
std::string WithValue(std::string_view text, Dialect dialect, std::string_view section, std::string_view key,
                      std::string_view value);

} // namespace kestro::ini
