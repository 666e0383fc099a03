#pragma once
// Publishing a build. To a file (-o OUT): a complete version.txt (section "update") for the
// build: its MD5 text (exever), where to fetch it (exeurl), its size (exesize) and SHA-256
// (exesha256), the serial, and the six page URLs, each from its option or else from --from;
// and OUT.sig, the Ed25519 signature of OUT's exact bytes. With --exe-out, the build is a
// copy of FILE written there with the serial stamped into its build-serial field, and the
// manifest describes that copy; without it, FILE as it is. The serial is the previous
// manifest's (--from, else OUT as it is) plus one, or --serial, which must be higher; it is
// never below the serial the build carries and never wraps. --from is used only when its
// signature (--from + ".sig") verifies against the key's own public half: the online copy
// is not trusted. Each file is written whole or not at all.
//
// To a site (--site DIR): the stamped build, its zstd form and one patch per older build,
// each at DIR/objects/<SHA-256 of its bytes> and named in the manifest by --base-url +
// "objects/" + that name (exeurl, exezurl, patchK...). Patches are made from every
// --patch-from file and from the builds of the last --patch-last manifests of the site
// (default 2). The manifest goes to DIR/history/version-<serial>.txt, then DIR/version.txt.sig
// and DIR/version.txt; objects no manifest of the last --keep (default 4, at least 2) names
// are removed last. --from defaults to DIR/version.txt. --level is zstd's level, 1 to 19
// (default 19, the smallest files): a lower one only makes a trial publish quicker.

#include "options.h"

#include "update/manifest/updatemanifest.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace kestro::tools {

// Publishes the build as o says, to -o or to --site; the exit code.
int Publish(const Options &o);

// FILE's bytes with the serial stamped into its build-serial field; nullopt with why set.
std::optional<QByteArray> StampedImage(const std::string &path, quint64 serial, std::string *why);

// Publishes into --site: manifest holds the pages and the serial, the build and its
// objects are added here.
int PublishSite(const Options &o, UpdateManifest manifest, quint64 serial, const std::vector<unsigned char> &secretKey,
                const std::string &publicKey);

} // namespace kestro::tools
