#include "update/install/decisionwork.h"

#include "base/utils.h"
#include "update/install/desktopshortcut.h"

#include <utility>

namespace kestro {

QString ManifestRequestUrl(const UpdateDecisionEnv &env)
{
    return Utf8ThroughAnsi(env.manifestUrl + env.appendRandQuery("?"));
}

DecisionWork::DecisionWork(const UpdateDecisionEnv &env)
{
    const QString url = ManifestRequestUrl(env);
    const QString localPath = env.dataFolder + "version.txt";
    const bool needsDigest = env.args.size() <= 1;
    m_digestPath = env.runningImage.isEmpty() ? env.modulePath : env.runningImage;
    m_running = 2;
    // The download goes first and alone: its round trip is what the player would wait for.
    m_manifest = std::async(std::launch::async, [this, download = env.downloadManifest, url, localPath] {
                     const FinishOne finish{this};
                     return download(url, localPath);
                 }).share();
    std::promise<void> shortcutDone;
    m_shortcut = shortcutDone.get_future().share();
    m_digest = std::async(std::launch::async,
                          [this, shortcut = env.createDesktopShortcut, digest = env.digest, modulePath = env.modulePath,
                           path = m_digestPath, needsDigest, shortcutDone = std::move(shortcutDone)]() mutable {
                              const FinishOne finish{this};
                              try {
                                  shortcut(modulePath);
                                  shortcutDone.set_value();
                              } catch (...) {
                                  shortcutDone.set_exception(std::current_exception());
                              }
                              return needsDigest ? digest(path) : QString();
                          })
                   .share();
    if (!needsDigest)
        m_digestPath.clear();
}

DecisionWork::~DecisionWork()
{
    // A shared_future made by std::async joins its thread when the last copy goes; wait
    // here anyway, so no worker outlives the object whose finishOne it calls.
    m_manifest.wait();
    m_digest.wait();
}

bool DecisionWork::isDone() const
{
    std::lock_guard lock(m_mutex);
    return m_running == 0;
}

void DecisionWork::onDone(std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_running > 0) {
            m_waiting.push_back(std::move(done));
            return;
        }
    }
    done();
}

void DecisionWork::finishOne()
{
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (--m_running > 0)
            return;
        waiting.swap(m_waiting);
    }
    for (auto &done : waiting)
        done();
}

void DecisionWork::useIn(UpdateDecisionEnv &env) const
{
    env.createDesktopShortcut = [shortcut = m_shortcut](const QString &) { shortcut.get(); };
    env.downloadManifest = [manifest = m_manifest](const QString &, const QString &) { return manifest.get(); };
    env.digest = [digest = m_digest, path = m_digestPath, own = env.digest](const QString &file) {
        return !path.isEmpty() && file == path ? digest.get() : own(file);
    };
}

std::shared_ptr<DecisionWork> StartUpdateDecisionWork(const QStringList &args, const QString &publicKey)
{
    UpdateDecisionEnv env = RealUpdateDecisionEnv(args, QString(), publicKey);
    // The icon is copied on the worker too: it is disk work like the entry itself. Every
    // folder is found here, before the worker starts.
    env.createDesktopShortcut = [iconFolder = DesktopIconFolder(), folders = ShortcutFolders::Current()](
                                    const QString &exe) { CreateDesktopShortcut(exe, DesktopIconPath(iconFolder), folders); };
    return std::make_shared<DecisionWork>(env);
}

} // namespace kestro
