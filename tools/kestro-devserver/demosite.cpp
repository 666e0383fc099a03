/*
 * Supplies the demo server's self-contained pieces; none of them share state. ParseArgs starts
 * from caller defaults and yields Options or an error. DemoSiteUrls lays out the page addresses
 * under an origin, and BuildManifest writes them, with the current exever, through the launcher's
 * own UpdateManifest writer. SignManifest re-reads that text, stamps a serial and signs the
 * re-rendered text with a key from a kestro-keygen file; TamperLoginWeb can rewrite loginweb
 * afterwards. FormatLogLine builds one request log line, escaping each text field with
 * SanitizeForLog, and FileMd5 digests a served file.
 */
#include "demosite.h"

#include "tools/kestro-keygen/secretkeyfile.h"
#include "update/install/md5checksum.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include <QFile>

#include <charconv>
#include <cstdio>

using namespace kestro;

namespace kestro::devserver {

namespace {

// Accepts only a whole decimal number from 0 to 65535, so "80" and "0" pass while "+80", " 80",
// "80x", "" and "70000" fail; *port is written only on success.
bool ParsePort(const std::string &text, int *port)
{
    int value = -1;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0 || value > 65535)
        return false;
    *port = value;
    return true;
}

// A worker thread held longer than this is a mistake, not a slow server.
constexpr int kMaxManifestDelayMs = 60000;

} // namespace

// Walks args in order: a repeated option overwrites its earlier value, and the first error returns
// at once with the options parsed so far, so callers must check error before using them. --help
// only sets a flag, so an error after it is still reported.
ParsedArgs ParseArgs(const std::vector<std::string> &args, const Options &defaults)
{
    ParsedArgs parsed;
    parsed.options = defaults;
    Options &o = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Consumes the following argument by advancing i. A missing or empty next argument is an
        // error, so "--root" followed by "" fails instead of clearing the root.
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                parsed.error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (arg == "--port") {
            if (!value(&text))
                return parsed;
            // The error quotes the text, e.g. "--port needs a number from 0 to 65535, not
            // \"80x\"".
            if (!ParsePort(text, &o.port)) {
                parsed.error = "--port needs a number from 0 to 65535, not \"" + text + "\"";
                return parsed;
            }
        } else if (arg == "--root") {
            if (!value(&o.root))
                return parsed;
        } else if (arg == "--exe") {
            if (!value(&o.exe))
                return parsed;
            // Set only once a value was taken, so the caller can tell an explicit --exe from the
            // default even when both name the same file.
            o.exeGiven = true;
        } else if (arg == "--offer-update") {
            if (!value(&o.offerUpdate))
                return parsed;
        } else if (arg == "--key") {
            if (!value(&o.key))
                return parsed;
            o.keyGiven = true;
        } else if (arg == "--serial") {
            if (!value(&text))
                return parsed;
            const char *end = text.data() + text.size();
            // Parsed straight into o.serial; when trailing text fails the check, o.serial may
            // already hold the leading digits, but the error is set. Zero is refused.
            const auto [ptr, ec] = std::from_chars(text.data(), end, o.serial);
            if (ec != std::errc() || ptr != end || o.serial == 0) {
                parsed.error = "--serial needs a positive number, not \"" + text + "\"";
                return parsed;
            }
        } else if (arg == "--tamper-manifest") {
            o.tamperManifest = true;
        } else if (arg == "--append") {
            if (!value(&text))
                return parsed;
            const char *end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, o.appendBytes);
            // Zero and negative byte counts are refused; only a positive count turns the option
            // on, which the --offer-update check below relies on.
            if (ec != std::errc() || ptr != end || o.appendBytes <= 0) {
                parsed.error = "--append needs a positive number of bytes, not \"" + text + "\"";
                return parsed;
            }
        } else if (arg == "--publish-tool") {
            if (!value(&o.publishTool))
                return parsed;
        } else if (arg == "--throttle") {
            if (!value(&text))
                return parsed;
            const char *end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, o.throttleKBps);
            // Zero is accepted and counts as no throttle, because the check after the loop tests
            // throttleKBps > 0.
            if (ec != std::errc() || ptr != end || o.throttleKBps < 0) {
                parsed.error = "--throttle needs a number of KB/s, not \"" + text + "\"";
                return parsed;
            }
        } else if (arg == "--manifest-delay") {
            if (!value(&text))
                return parsed;
            const char *end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(text.data(), end, o.manifestDelayMs);
            // Bounded by kMaxManifestDelayMs, so "60000" is accepted and "60001" is refused.
            if (ec != std::errc() || ptr != end || o.manifestDelayMs < 0 || o.manifestDelayMs > kMaxManifestDelayMs) {
                parsed.error = "--manifest-delay needs a number of milliseconds from 0 to " +
                               std::to_string(kMaxManifestDelayMs) + ", not \"" + text + "\"";
                return parsed;
            }
        } else if (arg == "--log-times") {
            o.logTimes = true;
        } else if (arg == "--tamper") {
            o.tamper = true;
        } else if (arg == "--chunked") {
            o.chunked = true;
        } else if (arg == "--exe-url") {
            if (!value(&o.exeUrl))
                return parsed;
        } else if (arg == "--tour") {
            o.tour = true;
        } else if (arg == "--tls") {
            // Takes two values, CERT then KEY, each advancing i; "--tls cert.pem" as the last
            // argument fails with "--tls needs a value".
            if (!value(&o.tlsCert) || !value(&o.tlsKey))
                return parsed;
        } else {
            // Positional words end up here too; nothing but the listed options is accepted.
            parsed.error = "unknown argument \"" + arg + "\"";
            return parsed;
        }
    }
    // Options that shape the offered file need --offer-update. Only one is named, chosen in the
    // order tamper, append, chunked, exe-url, throttle: "--chunked --throttle 5" alone yields
    // "--chunked needs --offer-update".
    if ((o.tamper || o.throttleKBps > 0 || o.appendBytes > 0 || o.chunked || !o.exeUrl.empty()) &&
        o.offerUpdate.empty())
        parsed.error = std::string(o.tamper             ? "--tamper"
                                   : o.appendBytes > 0  ? "--append"
                                   : o.chunked          ? "--chunked"
                                   : !o.exeUrl.empty()  ? "--exe-url"
                                                        : "--throttle") +
                       " needs --offer-update";
    return parsed;
}

std::string Usage()
{
    return "usage: kestro-devserver [--port N] [--root DIR] [--exe LAUNCHER] [--key SECRET_KEY]\n"
           "                        [--serial N] [--tamper-manifest]\n"
           "                        [--offer-update FILE [--publish-tool PATH] [--tamper] [--append BYTES]\n"
           "                                             [--throttle KBPS] [--chunked] [--exe-url URL]]\n"
           "                        [--tour] [--manifest-delay MS] [--log-times] [--tls CERT KEY]\n"
           "Serves the demo site on 127.0.0.1 (default port 8777) and a manifest that names LAUNCHER\n"
           "as current, or, with --offer-update, offers FILE published by kestro-publish. With the key\n"
           "(the build's demo key by default) the manifest is signed and version.txt.sig is served.\n"
           "--serial sets the manifest's serial (default: the time in seconds); --tamper-manifest\n"
           "points loginweb at /phish/ after signing; --tamper serves FILE with one byte changed;\n"
           "--append serves FILE with BYTES more than were published; --throttle sends it at KBPS\n"
           "kilobytes a second, --chunked without a Content-Length; --exe-url publishes URL as its\n"
           "exeurl instead of this server's; --tour makes the pages run by themselves; --manifest-delay answers\n"
           "version.txt and its .sig only after MS milliseconds (the other files at once).\n"
           "Each request is logged to stdout as: METHOD PATH?QUERY STATUS \"USER AGENT\"; with\n"
           "--log-times followed by t=MS, when the request arrived (milliseconds since the epoch).\n"
           "--tls serves HTTPS with the certificate chain CERT and its key KEY (PEM files), as a\n"
           "channel built for players needs; the pages and the manifest then name https:// addresses.\n";
}

// For origin O with tour set, login is "O/login/index.html?tour=1"; the other pages never carry
// the query.
SiteUrls DemoSiteUrls(const std::string &origin, bool tour)
{
    SiteUrls urls;
    urls.login = origin + "/login/index.html" + (tour ? "?tour=1" : "");
    urls.official = origin + "/site/official.html";
    urls.recharge = origin + "/site/recharge.html";
    urls.service = origin + "/site/service.html";
    urls.forum = origin + "/site/forum.html";
    urls.notice = origin + "/notice/index.html";
    return urls;
}

// The channel is joined in as given: channel "x" gives "/updates/mirelo/x/version.txt", next to
// the offered file "/updates/mirelo/x/rover".
std::string ManifestPath(const std::string &channel)
{
    return "/updates/mirelo/" + channel + "/version.txt";
}

std::string OfferedFilePath(const std::string &channel)
{
    return "/updates/mirelo/" + channel + "/rover";
}

std::string BuildManifest(const std::string &exever, const SiteUrls &urls)
{
    // The launcher's own writer, so the demo manifest reads back exactly as a published one.
    UpdateManifest manifest;
    auto q = [](const std::string &s) { return QString::fromStdString(s); };
    // Only exever and the page addresses are filled; the serial is left to SignManifest.
    manifest.exever = q(exever);
    manifest.loginweb = q(urls.login);
    manifest.offweb = q(urls.official);
    manifest.chaweb = q(urls.recharge);
    manifest.cusweb = q(urls.service);
    manifest.bbsweb = q(urls.forum);
    manifest.noticeweb = q(urls.notice);
    return manifest.ToText().toStdString();
}

std::optional<SignedText> SignManifest(const std::string &manifest, std::uint64_t serial, const std::string &keyFile,
                                       std::string *error)
{
    // A key file that cannot be opened and one that does not parse get different messages, both
    // naming the file.
    QFile file(QString::fromStdString(keyFile));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = "the signing key \"" + keyFile + "\" cannot be read (make one with kestro-keygen)";
        return std::nullopt;
    }
    // At most 4096 bytes are read, so a longer file is parsed from its first 4096 bytes only.
    QByteArray keyText = file.read(4096);
    const auto secretKey = kestro::tools::ParseSecretKeyFile(keyText.toStdString());
    // Overwrites the key text in this buffer once it has been parsed.
    keyText.fill('\0');
    if (!secretKey) {
        *error = "\"" + keyFile + "\" is not a secret key written by kestro-keygen";
        return std::nullopt;
    }
    // The text is parsed and rendered again with the serial set, so the signature covers out.text,
    // which can differ from the manifest passed in; callers must serve out.text with it.
    UpdateManifest m = UpdateManifest::Parse(QByteArray::fromStdString(manifest));
    m.serial = QString::number(serial);
    SignedText out;
    out.text = m.ToText().toStdString();
    const auto *bytes = reinterpret_cast<const unsigned char *>(out.text.data());
    // The signature goes out as base64 with one trailing newline, the form served as
    // version.txt.sig.
    out.signature = Signature::EncodeBase64(Signature::Sign({bytes, out.text.size()}, *secretKey)) + "\n";
    return out;
}

std::string TamperLoginWeb(const std::string &manifest, const std::string &otherPage)
{
    // Only loginweb changes, and no signature is touched, so text signed earlier no longer matches
    // the result.
    UpdateManifest m = UpdateManifest::Parse(QByteArray::fromStdString(manifest));
    m.loginweb = QString::fromStdString(otherPage);
    return m.ToText().toStdString();
}

// Escapes every control byte, every byte above 0x7e, the double quote and the backslash as \xNN,
// so a field stays on one line and cannot close the quoted user agent: a tab becomes "\x09", '"'
// becomes "\x22", and the UTF-8 of 'é' becomes "\xc3\xa9".
std::string SanitizeForLog(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte > 0x7e || ch == '"' || ch == '\\') {
            // Room for the four characters of "\xNN" and snprintf's NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string FormatLogLine(std::string_view method, std::string_view target, int status, std::string_view userAgent)
{
    // Yields e.g. GET /a?b 200 "curl" with the user agent in quotes; the status is a number and
    // needs no escaping.
    return SanitizeForLog(method) + ' ' + SanitizeForLog(target) + ' ' + std::to_string(status) + " \"" +
           SanitizeForLog(userAgent) + '"';
}

std::optional<std::string> FileMd5(const std::string &path)
{
    // Only a CFileException from DigestFile becomes nullopt; any other exception reaches the
    // caller.
    try {
        return CMD5Checksum::DigestFile(QString::fromStdString(path)).toStdString();
    } catch (const CFileException &) {
        return std::nullopt;
    }
}

} // namespace kestro::devserver
