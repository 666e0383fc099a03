#pragma once
// The command line of kestro-publish: the options as given, checked for the three ways it
// runs (publish to a file, publish to a site, verify), and how it reports a refusal.

#include "update/manifest/updatemanifest.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestro::tools {

struct Options {
    std::string exe, key, exeUrl, exeOut, from, out, serial, verify, keyPub, lastSerial;
    std::string site, baseUrl, keep, patchLast, level;
    std::vector<std::string> patchFrom;
    std::map<std::string, std::string> pages; // option name -> URL
};

// The page options and the manifest members they fill.
struct PageKey {
    const char *option;
    QString UpdateManifest::*member;
};
inline constexpr PageKey kPages[] = {
    {"--login", &UpdateManifest::loginweb},  {"--official", &UpdateManifest::offweb},
    {"--recharge", &UpdateManifest::chaweb}, {"--service", &UpdateManifest::cusweb},
    {"--forum", &UpdateManifest::bbsweb},    {"--notice", &UpdateManifest::noticeweb},
};

// Prints why and the usage; the exit code for a command line that is not understood.
int Usage(const char *why);
// Prints why; the exit code for a publish or a check that is refused.
int Fail(const std::string &why);

// The options of argv, or nullopt with why set when they do not make one of the three runs.
std::optional<Options> Parse(int argc, char **argv, std::string *why);

// The value of a count option from low to high, fallback when it was not given; nullopt
// with why set.
std::optional<int> ParseCount(const std::string &option, const std::string &text, int fallback, int low, int high,
                              std::string *why);

} // namespace kestro::tools
