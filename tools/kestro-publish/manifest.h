#pragma once
// The manifest a publish writes: read on from the verified one in force, its values checked
// as the launcher will read them, signed, and written with its signature.

#include "update/manifest/updatemanifest.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kestro::tools {

// A manifest's text and the signature line of exactly those bytes.
struct SignedManifest {
    QByteArray text;
    QByteArray signatureLine;
};

// A value the manifest reader gives back unchanged: one line of at most 259 characters.
bool CheckValue(const std::string &what, const QString &value, std::string *why);
// CheckValue for exeurl and the six page URLs.
bool CheckPageValues(const UpdateManifest &manifest, std::string *why);

// The text of manifest, once it reads back as written, with its signature; nullopt with why set.
std::optional<SignedManifest> SignManifest(const UpdateManifest &manifest, const std::vector<unsigned char> &secretKey,
                                           const std::string &publicKey, std::string *why);
// Writes path + ".sig", then path: a reader that sees the new text finds its signature
// already there.
bool WriteSigned(const QString &path, const SignedManifest &manifest, QString *error);

// The manifest at path, only when path + ".sig" verifies against publicKey.
std::optional<UpdateManifest> ReadVerified(const std::string &path, const std::string &publicKey, std::string *why);
// The serial of the manifest at path; 0 when there is none.
quint64 SerialOf(const std::string &path);

} // namespace kestro::tools
