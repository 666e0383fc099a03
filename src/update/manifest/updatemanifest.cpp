#include "update/manifest/updatemanifest.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace kestro {

namespace {

bool IsBlank(QChar c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

QStringView Trim(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QStringView Unquote(QStringView v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

// Calls onValue(key, value) for every key line inside a section named section, in file
// order, with key and value trimmed and the value unquoted but not cut; onHeader() for each
// header of that section.
template <typename OnValue, typename OnHeader>
void ScanSection(const QString &text, const QString &section, OnValue &&onValue, OnHeader &&onHeader)
{
    bool inSection = false;
    const QStringView all(text);
    qsizetype start = 0;
    while (start <= all.size()) {
        qsizetype end = start;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r')
            ++end;
        const QStringView line = Trim(all.mid(start, end - start));
        start = end + 1;
        if (line.isEmpty())
            continue;
        if (line.front() == '[') {
            const qsizetype close = line.indexOf(']');
            // A header without its bracket names no section; what follows is not ours.
            inSection = close > 0 && Trim(line.mid(1, close - 1)).compare(section, Qt::CaseInsensitive) == 0;
            if (inSection)
                onHeader();
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QStringView key = Trim(line.left(eq));
        if (!key.isEmpty())
            onValue(key, Unquote(Trim(line.mid(eq + 1))));
    }
}

template <typename OnValue> void ScanSection(const QString &text, const QString &section, OnValue &&onValue)
{
    ScanSection(text, section, std::forward<OnValue>(onValue), [] {});
}

// The compressed and patch keys, in the order ToText writes them, with where each goes.
template <typename Manifest> auto NewFields(Manifest &m)
{
    using Value = decltype(&m.exezurl);
    std::vector<std::pair<QString, Value>> fields{
        {"exezurl", &m.exezurl}, {"exezsize", &m.exezsize}, {"exezsha256", &m.exezsha256}, {"patches", &m.patches}};
    for (int i = 0; i < kMaxPatches; ++i) {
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

QString Cut(QStringView v)
{
    return v.left(UpdateManifest::kValueLength).toString();
}

} // namespace

QString DecodeProfileText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringDecoder(QStringDecoder::Utf8)(bytes.mid(3));
    return QStringDecoder(QStringDecoder::Utf8)(bytes);
}

QString GetProfileString(const QByteArray &bytes, QStringView section, QStringView key)
{
    QString result;
    bool found = false;
    ScanSection(DecodeProfileText(bytes), section.toString(), [&](QStringView k, QStringView v) {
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
    ScanSection(DecodeProfileText(bytes), QString::fromLatin1(kSection), [&](QStringView k, QStringView v) {
        for (size_t i = 0; i < fields.size(); ++i) {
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
    ScanSection(
        DecodeProfileText(bytes), QString::fromLatin1(kSection), [](QStringView, QStringView) {},
        [&found] { found = true; });
    return found;
}

UpdateManifest UpdateManifest::Read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Parse(file.read(kMaxFileBytes));
}

QByteArray UpdateManifest::ToText() const
{
    const std::pair<const char *, const QString *> fields[] = {
        {"exever", &exever}, {"exeurl", &exeurl}, {"loginweb", &loginweb},   {"offweb", &offweb}, {"chaweb", &chaweb},
        {"cusweb", &cusweb}, {"bbsweb", &bbsweb}, {"noticeweb", &noticeweb}, {"exesize", &exesize},
        {"exesha256", &exesha256}, {"serial", &serial},
    };
    QByteArray out = "[update]\r\n";
    for (const auto &[key, value] : fields) {
        QString v = *value;
        v.remove('\r').remove('\n');
        // Quotes keep outer blanks and outer quotes that the reader would otherwise strip.
        if (Unquote(v).size() != v.size() || Trim(v).size() != v.size())
            v = '"' + v + '"';
        out += key;
        out += '=';
        out += v.toUtf8();
        out += "\r\n";
    }
    for (const auto &[key, value] : NewFields(*this)) {
        if (value->isEmpty())
            continue;
        QString v = *value;
        v.remove('\r').remove('\n');
        if (Unquote(v).size() != v.size() || Trim(v).size() != v.size())
            v = '"' + v + '"';
        out += key.toUtf8() + '=' + v.toUtf8() + "\r\n";
    }
    return out;
}

std::optional<CompressedSource> UpdateManifest::Compressed() const
{
    const quint64 size = ParseDecimal(exezsize).value_or(0);
    if (exezurl.isEmpty() || size == 0 || !IsSha256Text(exezsha256))
        return std::nullopt;
    return CompressedSource{exezurl, size, exezsha256};
}

std::vector<PatchSource> UpdateManifest::Patches() const
{
    std::vector<PatchSource> out;
    const std::optional<quint64> count = ParseDecimal(patches);
    if (!count)
        return out;
    const int n = static_cast<int>(std::min<quint64>(*count, kMaxPatches));
    for (int i = 0; i < n; ++i) {
        const PatchKeys &k = patch[static_cast<std::size_t>(i)];
        const quint64 baseSize = ParseDecimal(k.basesize).value_or(0);
        const quint64 size = ParseDecimal(k.size).value_or(0);
        const std::optional<quint64> window = ParseDecimal(k.windowlog);
        if (!IsSha256Text(k.base) || baseSize == 0 || k.url.isEmpty() || size == 0 || !IsSha256Text(k.sha256) ||
            !window || *window < kMinPatchWindowLog || *window > kMaxPatchWindowLog)
            continue;
        out.push_back({k.base, baseSize, k.url, size, k.sha256, static_cast<int>(*window)});
    }
    return out;
}

bool IsSha256Text(QStringView text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<quint64> ParseDecimal(QStringView text)
{
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = c.unicode() - '0';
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
