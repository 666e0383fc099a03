#pragma once
// What the demo server says, kept apart from sockets so it can be checked without one:
// its options, the manifest it generates, the addresses of the demo pages and the shape of
// its request log. Plain std types only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::devserver {

struct Options {
    int port = 8777;         // 0 picks any free port (tests)
    std::string root;        // folder served as the site
    std::string exe;         // launcher whose MD5 the manifest announces as current
    bool exeGiven = false;   // --exe on the command line: a missing file is then an error
    std::string offerUpdate; // file offered as the new launcher; empty: no update offered
    std::string key;         // secret key that signs the manifest (and, through it, the offered file)
    bool keyGiven = false;   // --key on the command line: a missing file is then an error
    std::uint64_t serial = 0; // the manifest's serial; 0: the current time in seconds, so it grows
    bool tamperManifest = false; // change loginweb after signing (a manifest whose signature fails)
    int appendBytes = 0;     // serve the offered file with this many bytes more than were published
    std::string publishTool; // kestro-publish, which writes the signed manifest
    bool tamper = false;     // serve the offered file with one byte changed (signature test)
    int throttleKBps = 0;    // the offered file's rate in KB/s, so its progress can be watched; 0: full speed
    bool chunked = false;    // serve the offered file chunked, without a Content-Length (as many CDNs do)
    std::string exeUrl;      // the exeurl published for the offered file; empty: this server's own
    bool tour = false;       // pages run by themselves (headless demo)
    int manifestDelayMs = 0; // version.txt and its .sig answer only after this long (a slow server)
    bool logTimes = false;   // each log line ends with the request's arrival (ms since the epoch)
    std::string tlsCert;     // with tlsKey: serve HTTPS with this certificate chain (PEM); empty: HTTP
    std::string tlsKey;      // the certificate's private key (PEM)
};

struct ParsedArgs {
    Options options;
    bool help = false;
    std::string error; // not empty: the arguments were not understood
};

// The manifest as served; signature is the line for version.txt.sig, empty when unsigned.
struct SignedText {
    std::string text;
    std::string signature;
};
// Adds serial to a manifest text and signs it with the key file; nullopt with *error set
// when the key cannot be read.
std::optional<SignedText> SignManifest(const std::string &manifest, std::uint64_t serial, const std::string &keyFile,
                                       std::string *error);
// After signing: loginweb points at another page, so the signature no longer matches.
std::string TamperLoginWeb(const std::string &manifest, const std::string &otherPage);

// args without the program name; defaults supply root, exe, key and publishTool.
ParsedArgs ParseArgs(const std::vector<std::string> &args, const Options &defaults);
std::string Usage();

// The six page addresses of the manifest, on origin ("http://127.0.0.1:8777").
struct SiteUrls {
    std::string login;
    std::string official;
    std::string recharge;
    std::string service;
    std::string forum;
    std::string notice;
};
SiteUrls DemoSiteUrls(const std::string &origin, bool tour);

// "/updates/mirelo/<channel>/version.txt"
std::string ManifestPath(const std::string &channel);
// Where the offered launcher is served: next to the manifest.
std::string OfferedFilePath(const std::string &channel);

// version.txt without an offered update: section "update" with exever and the page URLs
// (written by the launcher's own manifest writer).
std::string BuildManifest(const std::string &exever, const SiteUrls &urls);

// One line per request: method, path with its query as sent, status, user agent.
std::string FormatLogLine(std::string_view method, std::string_view target, int status, std::string_view userAgent);
// Bytes outside printable ASCII, and the double quote and backslash, become \xNN, so a
// client cannot forge log lines or hide text in them.
std::string SanitizeForLog(std::string_view text);

// Lower-case 32-digit MD5 text of a file, or nothing when it cannot be read.
std::optional<std::string> FileMd5(const std::string &path);

} // namespace kestro::devserver
