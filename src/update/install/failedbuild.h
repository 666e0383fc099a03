#pragma once
// A downloaded build that was handed over and never came up (it could not load, or ended at
// once): its serial and SHA-256, kept in the data folder, so that the next starts do not
// fetch, hand over to and lose the same build again and again. A manifest with a higher
// serial is tried again.

#include "update/manifest/updatemanifest.h"

#include <QString>

namespace kestro {

inline constexpr char kFailedBuildFileName[] = "failed-build.txt";

// Writes the record (whole or not at all) into dataFolder (ending in "/").
bool RecordFailedBuild(const QString &dataFolder, const QString &serial, const QString &exesha256);
// True when manifest offers the build recorded as failed: its serial is not above the
// record's (or, where either has no serial, its exesha256 is the record's).
bool OffersFailedBuild(const QString &dataFolder, const UpdateManifest &manifest);

} // namespace kestro
