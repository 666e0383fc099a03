#pragma once
// The accepted manifest in the data folder, and what may replace it.
//
// With the channel's public key, a fetched manifest is accepted only when its detached
// signature (version.txt.sig: one line of base64, Ed25519 over the exact bytes served)
// verifies, it has a section "update", and its serial is at least the floor: the highest
// serial this data folder has accepted, and never below the running build's own serial
// (update/manifest/buildserial.h). The accepted pair is kept as one record, version.txt.rec (a header
// line, the signature line, then the manifest's exact bytes), written through a temporary
// file that is flushed and renamed over it: a kill or a full disk at any point leaves the
// last accepted record whole. A short-held lock, version.txt.lock, covers the floor check and
// the write together, so two launchers cannot lower it between them.
//
// The old layout keeps version.txt, version.txt.sig and version.txt.serial apart; it is read
// here but never written. A folder holding those files keeps their serials as a floor, and
// their verified pair is read when no record exists yet.
//
// Without a key the plain behaviour holds: any complete answer replaces version.txt, and
// nothing read from it counts as verified.

#include "update/manifest/updatemanifest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestro {

struct ManifestFiles {
    QString text;      // data folder + "version.txt": the copy without a key, and the old layout's
    QString signature; // text + ".sig" (old layout)
    QString serial;    // text + ".serial" (old layout)
    QString record;    // text + ".rec": signature and text as one file
    QString lock;      // text + ".lock": held while a fetched manifest is checked and stored

    static ManifestFiles At(const QString &textPath);
};

enum class ManifestVerdict {
    Accepted,
    NoCopy,         // nothing has been stored yet
    Unsigned,       // a key is configured, but no signature line came with the manifest
    BadSignature,   // the signature does not verify against the key (or the key is malformed)
    NoSection,      // no section "update"
    NoSerial,       // serial missing or not a decimal number
    OlderSerial,    // a lower serial than this data folder or this build accepts: a replay
    NotStored,      // the record could not be written (or its lock not taken)
};

// A short English reason for the log.
const char *VerdictText(ManifestVerdict verdict);

// The checks alone, on bytes in memory; floor is the lowest serial still accepted.
ManifestVerdict CheckSignedManifest(const QByteArray &text, const QByteArray &signatureLine,
                                    const QString &publicKey, quint64 floor);

// The highest serial this folder has accepted: the record's, and the old layout's serial
// file and verified copy, whichever is highest.
quint64 HighestAcceptedSerial(const ManifestFiles &files, const QString &publicKey);

// Checks a fetched pair against max(HighestAcceptedSerial, buildSerial) and, when it
// passes, stores it as the record, under the store's lock. Without a key the text is
// stored unchecked as version.txt and Accepted is returned.
ManifestVerdict AcceptManifest(const ManifestFiles &files, const QByteArray &text, const QByteArray &signatureLine,
                               const QString &publicKey, quint64 buildSerial = 0);

struct LoadedManifest {
    UpdateManifest manifest; // empty values when nothing usable is stored
    bool verified = false;   // the stored signature verifies against the key
    ManifestVerdict verdict = ManifestVerdict::NoCopy;
};

// Reads the accepted manifest. With a key: the record, or while there is none the old
// layout's pair; only what verifies is used, anything else reads as empty (its URLs are
// never opened). Without a key version.txt is read as it stands and is never verified.
LoadedManifest LoadManifest(const ManifestFiles &files, const QString &publicKey);

// The stored manifest's loginweb when its signature verifies against publicKey and its serial
// is not below max(HighestAcceptedSerial, buildSerial); empty otherwise, and always without a
// key. Small file reads and one signature check: quick enough for the UI thread at start.
QString StoredLoginPage(const ManifestFiles &files, const QString &publicKey, quint64 buildSerial);

} // namespace kestro
