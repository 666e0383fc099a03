#pragma once
// The accepted copy of version.txt in the data folder, and what may replace it.
//
// With the channel's public key, a fetched manifest replaces the copy only when its
// detached signature (version.txt.sig: one line of base64, Ed25519 over the exact bytes
// served) verifies, it has a section "update", and its serial is at least the highest
// serial this data folder has accepted. Otherwise the copy stays as it was. The copy keeps
// its signature beside it (version.txt.sig), so every start can tell an accepted copy from
// one an older launcher or a stranger left there; the highest accepted serial is kept in
// version.txt.serial. Each file is written through a temporary file and a rename.
//
// Without a key the plain behaviour holds: any complete answer replaces the copy,
// and nothing read from it counts as verified.

#include "update/updatemanifest.h"

#include <QByteArray>
#include <QString>

namespace kestro {

struct ManifestFiles {
    QString text;      // the copy the decision reads: data folder + "version.txt"
    QString signature; // text + ".sig"
    QString serial;    // text + ".serial"

    static ManifestFiles At(const QString &textPath);
};

enum class ManifestVerdict {
    Accepted,
    NoCopy,         // nothing has been stored yet
    Unsigned,       // a key is configured, but no signature line came with the manifest
    BadSignature,   // the signature does not verify against the key (or the key is malformed)
    NoSection,      // no section "update"
    NoSerial,       // serial missing or not a decimal number
    OlderSerial,    // a lower serial than this data folder has accepted: a replay
    NotStored,      // the files could not be written
};

// A short English reason for the log.
const char *VerdictText(ManifestVerdict verdict);

// The checks alone, on bytes in memory; highestSerial is what the folder has accepted.
ManifestVerdict CheckSignedManifest(const QByteArray &text, const QByteArray &signatureLine,
                                    const QString &publicKey, quint64 highestSerial);

// The highest serial this folder has accepted: the stored one, or the serial of the
// verified copy when that is higher (the serial file may not have been written yet).
quint64 HighestAcceptedSerial(const ManifestFiles &files, const QString &publicKey);

// Checks a fetched pair and, when it passes, stores it (signature, text, serial, in this
// order). Without a key the text is stored unchecked and Accepted is returned.
ManifestVerdict AcceptManifest(const ManifestFiles &files, const QByteArray &text, const QByteArray &signatureLine,
                               const QString &publicKey);

struct LoadedManifest {
    UpdateManifest manifest; // empty values when nothing usable is stored
    bool verified = false;   // the copy's stored signature verifies against the key
    ManifestVerdict verdict = ManifestVerdict::NoCopy;
};

// Reads the copy. With a key, only a copy whose stored signature verifies is used; any
// other copy reads as empty (its URLs are never opened). Without a key the copy is read as
// it stands and is never verified.
LoadedManifest LoadManifest(const ManifestFiles &files, const QString &publicKey);

} // namespace kestro
