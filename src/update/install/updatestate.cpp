/*
 * Lists the update-state file names as bare names: the five manifest files that ManifestFiles::At
 * derives from version.txt, then the lock, failed-build, patch-record and trial files.
 */
#include "update/install/updatestate.h"

#include "update/download/updatedownload.h"
#include "update/install/buildtrial.h"
#include "update/install/failedbuild.h"
#include "update/install/updatelock.h"
#include "update/manifest/manifeststore.h"

namespace kestro {

QStringList UpdateStateFileNames()
{
    const ManifestFiles files = ManifestFiles::At(QStringLiteral("version.txt"));
    return {files.record,
            files.lock,
            files.text,
            files.signature,
            files.serial,
            QLatin1String(UpdateLock::kFileName),
            QLatin1String(kFailedBuildFileName),
            QLatin1String(kPatchRecordFileName),
            QLatin1String(kTrialFileName)};
}

} // namespace kestro
