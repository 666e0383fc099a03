/*
 * Reads and rewrites INI text in two dialects. DecodeText turns a file's bytes into UTF-8, and
 * Utf16 goes back to UTF-16 units. Lines splits text into classified lines, and FindValue and
 * WithValue walk those lines section by section. Value and Written mirror each other around the
 * '=', so a value set through WithValue reads back unchanged through FindValue. SameName matches
 * names everywhere, so the dialect decides case folding in one place.
 */
#include "base/inifile.h"

#include <cstddef>

namespace kestro::ini {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Settings counts CR and LF as blanks because its lines are split at LF only, and a CR left before
// that LF must be trimmed away.
std::string_view Blanks(Dialect dialect)
{
    return dialect == Dialect::Settings ? std::string_view(" \t\r\n") : std::string_view(" \t\v\f");
}

std::string_view Trim(std::string_view text, Dialect dialect)
{
    const std::string_view blanks = Blanks(dialect);
    const std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return {};
    // find_last_not_of cannot miss here, since at least one non-blank was found at begin.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the sequence a lead byte starts; 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead)
{
    // C0 and C1 only start overlong two-byte forms, and F5 and above would go past U+10FFFF, so
    // none of them starts a sequence.
    return lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
}

// The code point of the length-byte sequence at text, its continuation bytes checked.
char32_t CodePoint(std::string_view text, std::size_t length)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead keeps its low 7 - length bits (0x1F, 0x0F or 0x07): E4 B8 AD gives (4 << 12) |
    // (0x38 << 6) | 0x2D = U+4E2D.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return c;
}

bool InRange(char32_t c, std::size_t length)
{
    constexpr char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Indexed by length, this refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    return c >= kLowest[length] && c <= 0x10FFFF;
}

bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 as Qt's decoder reads it in one call: a BOM at the start dropped, each byte of a
// malformed sequence U+FFFD, a sequence cut short by the end dropped.
std::string DecodeUtf8(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    // DecodeText already strips one BOM, so this drops a second one.
    std::size_t i = in.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
    while (i < in.size()) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(in[i]));
        const std::size_t available = in.size() - i;
        bool valid = length > 0;
        for (std::size_t k = 1; valid && k < length && k < available; ++k)
            valid = IsContinuation(static_cast<unsigned char>(in[i + k]));
        // Only a sequence whose bytes so far are all continuations and that runs past the end is
        // dropped: E4 B8 at the end vanishes, while E4 41 gives U+FFFD and then 'A'.
        if (valid && available < length)
            break;
        if (valid) {
            const char32_t c = CodePoint(in.substr(i), length);
            valid = InRange(c, length) && !IsSurrogate(c);
        }
        if (!valid) {
            AppendUtf8(out, 0xFFFD);
            // Moving on by one byte means the bytes after a bad lead are read again, so each bad
            // byte gives its own U+FFFD.
            ++i;
            continue;
        }
        out.append(in.substr(i, length));
        i += length;
    }
    return out;
}

// UTF-16 units as they are: pairs joined, a lone surrogate kept, a BOM at the start dropped,
// a last odd byte dropped.
std::string DecodeUtf16(std::string_view in, bool bigEndian)
{
    const std::size_t units = in.size() / 2;
    const auto unit = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(in[2 * i]), second = static_cast<unsigned char>(in[2 * i + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = units > 0 && unit(0) == 0xFEFF ? 1 : 0; i < units; ++i) {
        char32_t c = unit(i);
        // Only a high surrogate followed by a low one is joined: D83D DE00 becomes U+1F600. Any
        // other surrogate goes to AppendUtf8 on its own, in a three-byte ED form.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(++i) - 0xDC00);
        AppendUtf8(out, c);
    }
    return out;
}

bool EqualsWithoutCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// What a trimmed line is in the dialect.
void Classify(Line &line, std::string_view trimmed, Dialect dialect)
{
    if (trimmed.empty()) {
        line.kind = Line::Kind::Blank;
        return;
    }
    // Profile has no comment lines, so a line starting with ';' there is an entry or an Other
    // line.
    if (dialect == Dialect::Settings && (trimmed.front() == ';' || trimmed.front() == '#')) {
        line.kind = Line::Kind::Comment;
        return;
    }
    if (trimmed.front() == '[') {
        line.kind = Line::Kind::Header;
        if (dialect == Dialect::Settings) {
            // The Settings name between the brackets is taken untrimmed, and "[a] x" names no
            // section.
            if (trimmed.size() >= 2 && trimmed.back() == ']')
                line.section = trimmed.substr(1, trimmed.size() - 2);
        } else if (const std::size_t close = trimmed.find(']'); close != std::string_view::npos) {
            line.section = Trim(trimmed.substr(1, close - 1), dialect);
        }
        return;
    }
    const std::size_t eq = trimmed.find('=');
    line.kind = Line::Kind::Other;
    if (eq == std::string_view::npos)
        return;
    line.key = Trim(trimmed.substr(0, eq), dialect);
    line.value = Trim(trimmed.substr(eq + 1), dialect);
    // A Profile line such as "=x" has an empty key and stays Other, setting nothing.
    if (dialect == Dialect::Settings || !line.key.empty())
        line.kind = Line::Kind::Entry;
}

} // namespace

std::string DecodeText(std::string_view bytes, Dialect dialect)
{
    if (dialect == Dialect::Settings)
        return std::string(bytes);
    if (bytes.starts_with("\xFF\xFE"))
        return DecodeUtf16(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return DecodeUtf16(bytes.substr(2), true);
    if (bytes.starts_with(kUtf8Bom))
        return DecodeUtf8(bytes.substr(kUtf8Bom.size()));
    return DecodeUtf8(bytes);
}

std::u16string Utf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(text[i]));
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = IsContinuation(static_cast<unsigned char>(text[i + k]));
        // Unlike DecodeUtf8, this has no surrogate check: ED A0 80 decodes to 0xD800, passes
        // InRange and comes back as the single unit D800.
        const char32_t c = valid ? CodePoint(text.substr(i), length) : 0xFFFD;
        if (!valid || !InRange(c, length)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

bool SameName(std::string_view a, std::string_view b, Dialect dialect)
{
    return dialect == Dialect::Settings ? a == b : EqualsWithoutCase(a, b);
}

std::string Value(std::string_view written, Dialect dialect)
{
    if (dialect == Dialect::Profile) {
        // Only a matching pair is stripped: 'x' gives x, but a value opening with ' and closing
        // with " is kept whole.
        if (written.size() >= 2 && (written.front() == '"' || written.front() == '\'') &&
            written.back() == written.front())
            written = written.substr(1, written.size() - 2);
        return std::string(written);
    }
    // QSettings quotes values with special characters and escapes backslash and quote.
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"')
        written = written.substr(1, written.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && i + 1 < written.size() && (written[i + 1] == '\\' || written[i + 1] == '"'))
            ++i;
        out += written[i];
    }
    return out;
}

std::string Written(std::string_view value, Dialect dialect)
{
    if (dialect == Dialect::Profile) {
        // Quotes keep outer blanks and outer quotes that the reader would otherwise strip.
        if (Trim(value, dialect) == value && Value(value, dialect) == value)
            return std::string(value);
        return '"' + std::string(value) + '"';
    }
    // Settings always quotes and escapes: the value a"b is written as "a\"b", quotes included.
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool Lines::next(Line &line)
{
    if (m_rest.empty())
        return false;
    // Profile splits at CR and LF alike, so CRLF gives the line and then an empty Blank line
    // ending in LF; both are copied back as they were.
    const std::size_t end = m_dialect == Dialect::Settings ? m_rest.find('\n') : m_rest.find_first_of("\r\n");
    line = Line{};
    line.text = m_rest.substr(0, end);
    // end is at most one character, so remove_prefix skips only the text and that single
    // character.
    line.end = end == std::string_view::npos ? std::string_view() : m_rest.substr(end, 1);
    m_rest.remove_prefix(line.text.size() + line.end.size());
    Classify(line, Trim(line.text, m_dialect), m_dialect);
    return true;
}

std::optional<std::string> FindValue(std::string_view text, Dialect dialect, std::string_view section,
                                     std::string_view key)
{
    std::optional<std::string> found;
    ForEachEntry(
        text, dialect, [&](std::string_view name) { return SameName(name, section, dialect); },
        [&](std::string_view k, std::string_view written) {
            // !found keeps the first matching line across every section of that name.
            if (!found && SameName(k, key, dialect))
                found = Value(written, dialect);
        },
        [] {});
    return found;
}

std::string WithValue(std::string_view text, Dialect dialect, std::string_view section, std::string_view key,
                      std::string_view value)
{
    const std::string set = std::string(key) + "=" + Written(value, dialect) + "\n";
    std::string out;
    bool inSection = false, done = false;
    Lines lines(text, dialect);
    for (Line line; lines.next(line);) {
        if (!done && line.kind == Line::Kind::Header) {
            if (inSection) {
                // The new line goes just before the next header, that is, at the end of the
                // matching section.
                out += set; // the section ended without the key
                done = true;
            }
            // inSection is recomputed only while not done, so a later section of the same name is
            // left untouched.
            inSection = line.section && SameName(*line.section, section, dialect);
        } else if (!done && inSection && line.kind == Line::Kind::Entry && SameName(line.key, key, dialect)) {
            out += set;
            done = true;
            // continue drops the old line, so only the first line of the key is replaced; later
            // lines of the same key remain.
            continue;
        }
        out += line.text;
        // A last line without its end gets LF, so anything appended below starts on a line of its
        // own.
        out += line.end.empty() ? std::string_view("\n") : line.end;
    }
    if (!done) {
        // Still inSection here means the section ran to the end of the text, so only the key line
        // is added: Settings "[a]\nx=1" with key y and value v becomes "[a]\nx=1\ny=\"v\"\n".
        if (!inSection) {
            out += '[';
            out += section;
            out += "]\n";
        }
        out += set;
    }
    return out;
}

} // namespace kestro::ini
