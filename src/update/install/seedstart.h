#pragma once
// The packaged seed's start. A package installs the launcher where the player cannot write
// (/usr/libexec/rover/rover); updates replace the installed file, so each player needs a
// copy of their own. The seed installs that copy under the player's data home, records it
// as the installed launcher (where ReadInstalledPath reads it), starts it with the seed's
// own arguments and ends. Nothing is ever written next to the seed.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestro {

struct SeedFacts {
    // The running executable is the packaged seed: the package's path compiled in, or a
    // folder this user cannot write.
    bool isSeed = false;
    QString seedPath;   // the running executable, canonical
    QString playerCopy; // where the seed installs, and the only copy it starts: <data home>/rover/rover
    bool copyRuns = false; // the player's copy exists and may be executed
    // Build serials, when they can be told.
    std::optional<quint64> seedSerial;
    std::optional<quint64> copySerial;
    // Starts of the copy's build on trial (update/buildtrial.h) that ended without proof.
    int copyUnprovedStarts = 0;
};

struct SeedPlan {
    enum Action {
        RunHere,         // not a seed: the launcher runs in this process
        StartCopy,       // the player's copy is there: start it
        InstallAndStart, // copy the seed to target, record it, start it
    };
    Action action = RunHere;
    QString target;
};

SeedPlan PlanSeedStart(const SeedFacts &facts);

// The build serial an executable carries (update/buildserial.h); nullopt when it has none.
std::optional<quint64> BuildSerialOf(const QString &executable);

// How many starts of the build on trial at copy ended without proof; 0 when copy is on no trial.
int UnprovedStartsOf(const QString &copy);

// The facts for the running executable. packagedSeed: where the package puts the seed
// (empty for builds that are not packaged); dataHome: the player's data home.
SeedFacts GatherSeedFacts(const QString &modulePath, const QString &packagedSeed, const QString &dataHome,
                          const std::function<std::optional<quint64>(const QString &)> &serialOf = &BuildSerialOf,
                          const std::function<int(const QString &copy)> &unprovedStarts = &UnprovedStartsOf);

struct SeedResult {
    enum Outcome { NotSeed, Started, Failed };
    Outcome outcome = NotSeed;
    QString target;
    QString error; // Failed only
};

// Carries the plan out: installs the running image (the bytes this process runs) at the
// target when the plan says so, records it, and starts it with args (argv[0] becomes the
// target, the rest is passed on unchanged).
SeedResult RunSeedStart(const SeedPlan &plan, const QStringList &args, const QString &runningImage);

// What the desktop shortcut of a launcher at modulePath starts: the packaged seed when
// the launcher is the player's copy of it and the seed is there, so that the shortcut runs
// the seed's build after a package upgrade, as the menu entry does; else modulePath.
QString ShortcutCommand(const QString &modulePath, const QString &packagedSeed, const QString &dataHome);

// GatherSeedFacts, PlanSeedStart and RunSeedStart for this process.
SeedResult RunSeedIfSeed(const QStringList &args);

} // namespace kestro
