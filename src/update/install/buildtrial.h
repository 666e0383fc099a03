#pragma once
// A new build on trial. Its install puts it over the player's build but keeps that one beside
// it (PreviousBuildPath) and writes a record in the data folder naming both. The build proves
// itself once its start window has shown its first page and it still runs kTrialProofDelayMs
// later, or once the player reaches the game window: then the record and the kept build go
// and the launcher that handed over hears the confirmation (base/handover.h). A trial that
// ends without proof is undone, by the launcher that handed over and waits for the proof, or,
// when that one is gone too, by the next start, before the window stage opens.
//
// The update lock (updatelock.h) stays held from the download to the proof, so nobody
// else undoes or judges a trial while its build still runs.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace kestro {

class UpdateLock;

inline constexpr char kTrialFileName[] = "trial.txt";
inline constexpr int kTrialProofDelayMs = 5000;
// While a start window waits for its first page, the waiting launcher hears this often that
// the start goes on.
inline constexpr int kTrialHeartbeatMs = 10000;
// A copy whose trial ended this often without proof and cannot be undone is installed anew
// by the packaged seed.
inline constexpr int kTrialStartsBeforeReinstall = 2;

struct TrialRecord {
    QString serial;
    QString sha256;    // the build on trial
    QString installed; // where it is installed
    QString previous;  // the build it replaced, kept until the proof
    int starts = 0;    // its starts so far (each one that ends without proof is a failure)
    qint64 pid = 0;    // the process of its latest start
};

// Where the build that a trial replaces is kept: beside it, so a rename puts it back.
QString PreviousBuildPath(const QString &installed);

// dataFolder ends in "/".
std::optional<TrialRecord> ReadTrial(const QString &dataFolder);
bool WriteTrial(const QString &dataFolder, const TrialRecord &record);
// Removes the record, then the kept build it names.
void ForgetTrial(const QString &dataFolder);

// SHA-256 of a file, 64 lower-case hex digits; empty when it cannot be read.
QString FileSha256(const QString &path);

struct TrialFacts {
    std::optional<TrialRecord> record;
    bool thisBuild = false;        // the record names this executable's path, and its bytes
    bool installedIsTrial = false; // the file at the record's installed path is the build on trial
    bool handedOver = false;       // this start holds a hand-over pipe
    bool lockFree = false;         // no launcher holds the update lock
    bool leftover = false;         // no record, but a kept build beside this executable
};

enum class TrialAction {
    None,    // nothing to do with a trial
    Forget,  // a record or kept build that no trial needs any more
    OnTrial, // this start is the build's trial
    Undo,    // the build's earlier start died without proof: put the kept build back
};

TrialAction DecideTrialStart(const TrialFacts &facts);

// The install of a downloaded build at target: keeps the build there beside it and writes the
// record. serial and sha256 name the build being installed. False when either failed; the
// target is then untouched.
bool BeginTrial(const QString &dataFolder, const QString &target, const QString &serial, const QString &sha256);

// Undoes a trial that ended without proof: records its build as failed (failedbuild.h) and
// puts the kept build back when the trial's build is installed. Called with the update lock
// held. True when the installed file is a build that has run before.
bool UndoTrial(const QString &dataFolder, const TrialRecord &record);

// This process's side of a trial, and the hand-over pipe it may hold. UI thread once the
// application object exists.
class BuildTrial final : public QObject {
    Q_OBJECT
public:
    BuildTrial(QString dataFolder, int handOver, std::unique_ptr<UpdateLock> lock, bool onTrial);
    ~BuildTrial() override;

    bool onTrial() const { return m_onTrial; }
    bool holdsHandOver() const { return m_handOver >= 0; }
    bool proved() const { return m_proved; }
    // The start goes on (the window stage is up).
    void progress();
    // The start window shows: the start goes on while its page loads.
    void windowShown();
    // The start window shows its first page: proved kTrialProofDelayMs later.
    void pageShown();
    // The player reaches the game: proved now.
    void gameReached();
    // The process ends normally: a start whose page was shown counts as proved.
    void ending();
    // The hand-over end, for a launcher that hands it on (the install); this one then
    // confirms nothing.
    int takeHandOver();

private:
    void prove();

    QString m_dataFolder;
    int m_handOver = -1;
    std::unique_ptr<UpdateLock> m_lock;
    bool m_onTrial = false;
    bool m_pageShown = false;
    bool m_proved = false;
    QTimer *m_heartbeat = nullptr;
    QElapsedTimer m_clock;  // since this process's start
    qint64 m_pageShownMs = -1;
};

// The process's trial, or null; set by StartBuildTrial.
BuildTrial *CurrentBuildTrial();
// TestDie at step, for a start on trial only (base/teststop.h).
void TrialTestStep(const char *step);

struct TrialStartResult {
    enum Outcome { Run, Undone };
    Outcome outcome = Run;
};

// In main, before the window stage opens: judges the record against this executable (when
// there is one), undoes a dead trial (starting the build put back with args, argv[0]
// replaced) or begins this start's trial, and keeps handOver (or -1) for the process's
// BuildTrial.
TrialStartResult StartBuildTrial(const QStringList &args, int handOver);

} // namespace kestro
