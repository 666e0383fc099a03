/*
 * Reads and writes version.txt in the profile-string manner on top of the ini helpers. ScanSection
 * decodes the bytes once, walks every entry under headers matching the section name without case,
 * and hands each key and unquoted value to a callback; Parse, GetProfileString and HasSection are
 * all built on it. NewFields lists the compressed and patch keys once, so Parse fills them and
 * ToText writes them in the same order. The accessors at the end turn the stored text into checked
 * numbers and sources, leaving out what does not parse rather than failing.
 */
#include "update/manifest/updatemanifest.h"

#include "base/inifile.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kestro {

namespace {

constexpr ini::Dialect kProfile = ini::Dialect::Profile;

// A view over the array's bytes without copying; it stays valid only while bytes lives unchanged.
std::string_view View(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// A name or value of the decoded text, unit for unit as Qt's decoder gives it.
QString FromText(std::string_view text)
{
    return QString::fromStdU16String(ini::Utf16(text));
}

// Calls onValue(key, value) for every key line inside a section named section, in file
// order, with the value read (unquoted) but not cut; onHeader() for each header of that
// section. Names are compared without case, as Qt folds it.
template <typename OnValue, typename OnHeader>
void ScanSection(const QByteArray &bytes, const QString &section, OnValue &&onValue, OnHeader &&onHeader)
{
    // Values reach onValue uncut; Parse and GetProfileString apply Cut themselves.
    ini::ForEachEntry(
        ini::DecodeText(View(bytes), kProfile), kProfile,
        [&](std::string_view name) { return FromText(name).compare(section, Qt::CaseInsensitive) == 0; },
        [&](std::string_view key, std::string_view written) {
            onValue(FromText(key), FromText(ini::Value(written, kProfile)));
        },
        std::forward<OnHeader>(onHeader));
}

template <typename OnValue> void ScanSection(const QByteArray &bytes, const QString &section, OnValue &&onValue)
{
    // The no-op header callback serves callers that only want values.
    ScanSection(bytes, section, std::forward<OnValue>(onValue), [] {});
}

// The compressed and patch keys, in the order ToText writes them, with where each goes.
template <typename Manifest> auto NewFields(Manifest &m)
{
    using Value = decltype(&m.exezurl);
    // Value is a pointer to QString or to const QString depending on m, so ToText walks the same
    // list read-only. With kMaxPatches = 8 the list has 4 + 8 × 6 = 52 entries.
    std::vector<std::pair<QString, Value>> fields{
        {"exezurl", &m.exezurl}, {"exezsize", &m.exezsize}, {"exezsha256", &m.exezsha256}, {"patches", &m.patches}};
    for (int i = 0; i < kMaxPatches; ++i) {
        // Groups are numbered from 1 in the file: patch[0] receives patch1base, patch1url and the
        // rest.
        const QString k = "patch" + QString::number(i + 1);
        auto &p = m.patch[static_cast<std::size_t>(i)];
        fields.insert(fields.end(), {{k + "base", &p.base},
                                     {k + "basesize", &p.basesize},
                                     {k + "url", &p.url},
                                     {k + "size", &p.size},
                                     {k + "sha256", &p.sha256},
                                     {k + "windowlog", &p.windowlog}});
    }
    return fields;
}

QString Cut(const QString &v)
{
    // Applied after unquoting: a 300-character value keeps its first 259 UTF-16 units.
    return v.left(UpdateManifest::kValueLength);
}

// value on one line, quoted where the reader would otherwise lose its outer blanks or quotes.
QByteArray WrittenValue(QString value)
{
    // value is a copy, so dropping CR and LF here leaves the manifest unchanged; the written value
    // always fits on one line.
    return QByteArray::fromStdString(ini::Written(View(value.remove('\r').remove('\n').toUtf8()), kProfile));
}

} // namespace

QString DecodeProfileText(const QByteArray &bytes)
{
    return FromText(ini::DecodeText(View(bytes), kProfile));
}

QString GetProfileString(const QByteArray &bytes, QStringView section, QStringView key)
{
    QString result;
    bool found = false;
    ScanSection(bytes, section.toString(), [&](const QString &k, const QString &v) {
        // !found keeps the first matching key, also when the section header appears more than once
        // in the file.
        if (!found && k.compare(key, Qt::CaseInsensitive) == 0) {
            result = Cut(v);
            found = true;
        }
    });
    return result;
}

UpdateManifest UpdateManifest::Parse(const QByteArray &bytes)
{
    UpdateManifest m;
    // The 11 classic keys come first and the 52 from NewFields are appended, 63 names in all, with
    // one seen flag per name.
    std::vector<std::pair<QString, QString *>> fields{{
        {QLatin1StringView("exever"), &m.exever},
        {QLatin1StringView("exeurl"), &m.exeurl},
        {QLatin1StringView("loginweb"), &m.loginweb},
        {QLatin1StringView("offweb"), &m.offweb},
        {QLatin1StringView("chaweb"), &m.chaweb},
        {QLatin1StringView("cusweb"), &m.cusweb},
        {QLatin1StringView("bbsweb"), &m.bbsweb},
        {QLatin1StringView("noticeweb"), &m.noticeweb},
        {QLatin1StringView("exesize"), &m.exesize},
        {QLatin1StringView("exesha256"), &m.exesha256},
        {QLatin1StringView("serial"), &m.serial},
    }};
    for (const auto &[key, value] : NewFields(m))
        fields.emplace_back(key, value);
    std::vector<bool> seen(fields.size());
    ScanSection(bytes, QString::fromLatin1(kSection), [&](const QString &k, const QString &v) {
        for (size_t i = 0; i < fields.size(); ++i) {
            // The first occurrence of each key wins: a later duplicate finds its flag set and
            // matches no other name, so it is dropped.
            if (!seen[i] && k.compare(fields[i].first, Qt::CaseInsensitive) == 0) {
                *fields[i].second = Cut(v);
                seen[i] = true;
                return;
            }
        }
    });
    return m;
}

bool UpdateManifest::HasSection(const QByteArray &bytes)
{
    bool found = false;
    // Any header named update sets found, even one with no keys under it; key lines are ignored.
    ScanSection(
        bytes, QString::fromLatin1(kSection), [](const QString &, const QString &) {}, [&found] { found = true; });
    return found;
}

UpdateManifest UpdateManifest::Read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the first kMaxFileBytes (1 MiB) are read, so a larger file is parsed as that prefix.
    return Parse(file.read(kMaxFileBytes));
}

QByteArray UpdateManifest::ToText() const
{
    const std::pair<const char *, const QString *> fields[] = {
        {"exever", &exever}, {"exeurl", &exeurl}, {"loginweb", &loginweb},   {"offweb", &offweb}, {"chaweb", &chaweb},
        {"cusweb", &cusweb}, {"bbsweb", &bbsweb}, {"noticeweb", &noticeweb}, {"exesize", &exesize},
        {"exesha256", &exesha256}, {"serial", &serial},
    };
    // The classic keys are written even when empty; the new keys only when set, so a manifest
    // without them gives eleven lines after the header.
    QByteArray out = "[update]\r\n";
    for (const auto &[key, value] : fields) {
        out += key;
        out += '=';
        out += WrittenValue(*value);
        out += "\r\n";
    }
    for (const auto &[key, value] : NewFields(*this)) {
        if (value->isEmpty())
            continue;
        out += key.toUtf8() + '=' + WrittenValue(*value) + "\r\n";
    }
    return out;
}

std::optional<CompressedSource> UpdateManifest::Compressed() const
{
    // A missing or malformed exezsize reads as 0 and is refused, as are an empty URL and a bad
    // hash.
    const quint64 size = ParseDecimal(exezsize).value_or(0);
    if (exezurl.isEmpty() || size == 0 || !IsSha256Text(exezsha256))
        return std::nullopt;
    return CompressedSource{exezurl, size, exezsha256};
}

std::vector<PatchSource> UpdateManifest::Patches() const
{
    std::vector<PatchSource> out;
    // A missing or unparsable count gives no patches, whatever the groups hold.
    const std::optional<quint64> count = ParseDecimal(patches);
    if (!count)
        return out;
    // A count above the limit is clamped: patches=12 examines only patch1 through patch8.
    const int n = static_cast<int>(std::min<quint64>(*count, kMaxPatches));
    for (int i = 0; i < n; ++i) {
        const PatchKeys &k = patch[static_cast<std::size_t>(i)];
        const quint64 baseSize = ParseDecimal(k.basesize).value_or(0);
        const quint64 size = ParseDecimal(k.size).value_or(0);
        const std::optional<quint64> window = ParseDecimal(k.windowlog);
        // A bad group is skipped without ending the loop: with patches=3 and patch2 malformed, the
        // result holds patch1 then patch3. windowlog must lie in 10..28, so 27 passes and 29 is
        // left out.
        if (!IsSha256Text(k.base) || baseSize == 0 || k.url.isEmpty() || size == 0 || !IsSha256Text(k.sha256) ||
            !window || *window < kMinPatchWindowLog || *window > kMaxPatchWindowLog)
            continue;
        out.push_back({k.base, baseSize, k.url, size, k.sha256, static_cast<int>(*window)});
    }
    return out;
}

bool IsSha256Text(QStringView text)
{
    // Upper-case hex digits are refused.
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<quint64> ParseDecimal(QStringView text)
{
    // Twenty digits is the most a 64-bit value can have, so longer text is refused without
    // scanning.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = c.unicode() - '0';
        // Overflow test before multiplying: with value 1844674407370955161, digit 5 passes because
        // (max − 5) / 10 equals value, giving 18446744073709551615; digit 6 fails because (max −
        // 6) / 10 is one less.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

quint64 UpdateManifest::ExeSize() const
{
    return ParseDecimal(exesize).value_or(0);
}

bool UpdateManifest::HasExeSha256() const
{
    return IsSha256Text(exesha256);
}

} // namespace kestro
