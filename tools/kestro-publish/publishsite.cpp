#include "files.h"
#include "manifest.h"
#include "publish.h"
#include "site.h"
#include "zstdfiles.h"

#include "base/utils.h"
#include "web/weburl.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace kestro::tools {

namespace {

// Where and how the site is published: --site, --base-url, --keep, --patch-last and --level.
struct Site {
    QString dir;
    QString baseUrl; // ends in '/'
    int keep = 0;
    int last = 0;
    int level = 0;

    QString ObjectUrl(const QString &name) const { return baseUrl + kObjectsFolder + '/' + name; }
};

// One file to put in objects/.
struct Object {
    QString name; // SHA-256 of bytes
    QByteArray bytes;
    std::string what;
};

// An old build a patch may start from.
struct Base {
    QString path;
    std::string what;
    bool given; // named on the command line: a missing file is an error
};

// What the publish puts out: the manifest and the objects it names, the build first.
struct Release {
    UpdateManifest manifest;
    QByteArray image; // the stamped build
    std::vector<Object> objects;
    QStringList seen; // the build and every old build already taken, by SHA-256
    int patches = 0;
};

std::optional<Site> ReadSite(const Options &o, std::string *why)
{
    Site site;
    site.dir = QDir::cleanPath(QString::fromStdString(o.site));
    if (!QFileInfo(site.dir).isDir()) {
        *why = "--site " + o.site + " is not a folder";
        return std::nullopt;
    }
    site.baseUrl = QString::fromStdString(o.baseUrl);
    if (!site.baseUrl.endsWith('/'))
        site.baseUrl += '/';
    const QUrl base(site.baseUrl);
    if (!IsWebUrl(site.baseUrl) || base.hasQuery() || base.hasFragment() || !base.userInfo().isEmpty()) {
        *why = "--base-url must be an http or https URL without query, fragment or user: " + o.baseUrl;
        return std::nullopt;
    }
    const std::optional<int> keep = ParseCount("--keep", o.keep, 4, 2, 1000, why);
    const std::optional<int> last = ParseCount("--patch-last", o.patchLast, 2, 0, kMaxPatches, why);
    const std::optional<int> level = ParseCount("--level", o.level, kLevel, 1, kLevel, why);
    if (!keep || !last || !level)
        return std::nullopt;
    site.keep = *keep;
    site.last = *last;
    site.level = *level;
    return site;
}

// The build stamped with the serial, described by exever, exesize, exesha256 and exeurl.
bool AddBuild(const Options &o, const Site &site, quint64 serial, Release *r, std::string *why)
{
    const std::optional<QByteArray> image = StampedImage(o.exe, serial, why);
    if (!image)
        return false;
    if (image->isEmpty()) {
        *why = "--exe " + o.exe + " is empty";
        return false;
    }
    r->image = *image;
    const QString sha = Sha256Hex(r->image);
    r->manifest.exever = QString::fromLatin1(QCryptographicHash::hash(r->image, QCryptographicHash::Md5).toHex());
    r->manifest.exesize = QString::number(r->image.size());
    r->manifest.exesha256 = sha;
    r->manifest.exeurl = site.ObjectUrl(sha);
    r->objects.push_back({sha, r->image, "the build"});
    r->seen << sha;
    return true;
}

// The compressed build, named by exezurl, exezsize and exezsha256.
bool AddCompressed(const Site &site, Release *r, std::string *why)
{
    // Each form is read back as a launcher will before it is published.
    const std::optional<QByteArray> compressed = CompressFull(r->image, site.level, why);
    if (!compressed)
        return false;
    const std::optional<QByteArray> back = Decompress(*compressed, r->image.size(), kFullWindowLog, why);
    if (!back || *back != r->image) {
        *why = "the compressed build does not give the build back: " + *why;
        return false;
    }
    r->objects.push_back({Sha256Hex(*compressed), *compressed, "the compressed build"});
    r->manifest.exezurl = site.ObjectUrl(r->objects.back().name);
    r->manifest.exezsize = QString::number(compressed->size());
    r->manifest.exezsha256 = r->objects.back().name;
    return true;
}

// --patch-from files first, then the builds of the last `last` manifests of the site.
std::vector<Base> PatchBases(const Options &o, const QString &site, int last)
{
    std::vector<Base> bases;
    for (const std::string &path : o.patchFrom)
        bases.push_back({QString::fromStdString(path), path, true});
    const auto history = History(site);
    for (std::size_t i = 0; i < history.size() && i < static_cast<std::size_t>(last); ++i) {
        const QString name = ObjectOf(UpdateManifest::Read(history[i].second).exeurl);
        if (name.isEmpty())
            continue;
        bases.push_back({ObjectPath(site, name), "the build of serial " + std::to_string(history[i].first), false});
    }
    return bases;
}

// The patch from old (whose SHA-256 is oldSha) to the build, once it applies, as the next patchK.
bool AddCheckedPatch(const Site &site, const std::string &what, const QByteArray &old, const QString &oldSha,
                     int windowLog, Release *r, std::string *why)
{
    const std::optional<QByteArray> patch = MakePatch(old, r->image, windowLog, site.level, why);
    if (!patch) {
        *why = "no patch from " + what + ": " + *why;
        return false;
    }
    const std::optional<QByteArray> applied = Decompress(*patch, r->image.size(), windowLog, why, &old);
    if (!applied || *applied != r->image) {
        *why = "the patch from " + what + " does not give the build: " + *why;
        return false;
    }
    r->objects.push_back({Sha256Hex(*patch), *patch, "the patch from " + what});
    r->manifest.patch[static_cast<std::size_t>(r->patches++)] = {oldSha,
                                                                 QString::number(old.size()),
                                                                 site.ObjectUrl(r->objects.back().name),
                                                                 QString::number(patch->size()),
                                                                 r->objects.back().name,
                                                                 QString::number(windowLog)};
    return true;
}

// A patch from b, unless launchers could not use it or it is not needed; false with why set
// when the publish must stop.
bool AddPatch(const Site &site, const Base &b, Release *r, std::string *why)
{
    const QFileInfo info(b.path);
    if (!info.isFile()) {
        if (b.given) {
            *why = "cannot read --patch-from file " + b.what;
            return false;
        }
        std::printf("no patch from %s: its object is gone\n", b.what.c_str());
        return true;
    }
    // Decided from the sizes alone, before a byte is read.
    const int windowLog = PatchWindowLog(static_cast<quint64>(info.size()), static_cast<quint64>(r->image.size()));
    if (windowLog > kMaxPatchWindowLog) {
        std::printf("no patch from %s: it would need a window of 2^%d bytes, above the 2^%d launchers accept\n",
                    b.what.c_str(), windowLog, kMaxPatchWindowLog);
        return true;
    }
    QFile file(b.path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = "cannot read " + b.path.toStdString();
        return false;
    }
    const QByteArray old = file.readAll();
    const QString oldSha = Sha256Hex(old);
    if (r->seen.contains(oldSha))
        return true;
    r->seen << oldSha;
    if (r->patches == kMaxPatches) {
        std::printf("no patch from %s: launchers read at most %d patches\n", b.what.c_str(), kMaxPatches);
        return true;
    }
    return AddCheckedPatch(site, b.what, old, oldSha, windowLog, r, why);
}

bool AddPatches(const Options &o, const Site &site, Release *r, std::string *why)
{
    for (const Base &b : PatchBases(o, site.dir, site.last))
        if (!AddPatch(site, b, r, why))
            return false;
    r->manifest.patches = QString::number(r->patches);
    return true;
}

bool PutObjects(const Site &site, const std::vector<Object> &objects, std::string *why)
{
    for (const Object &object : objects) {
        bool wrote = false;
        if (!PutObject(site.dir, object.name, object.bytes, &wrote, why))
            return false;
        std::printf("%s objects/%s: %s, %lld bytes\n", wrote ? "wrote" : "kept", object.name.toStdString().c_str(),
                    object.what.c_str(), static_cast<long long>(object.bytes.size()));
    }
    return true;
}

// The history copy, then the signature and the manifest in force.
bool WriteManifest(const Site &site, quint64 serial, const SignedManifest &release, std::string *why)
{
    const QString history = site.dir + '/' + kHistoryFolder;
    QString error;
    if (!QDir().mkpath(history) ||
        !WriteFileAtomically(HistoryPath(site.dir, serial), release.text, kReadable, &error) ||
        !WriteSigned(site.dir + "/version.txt", release, &error)) {
        *why = error.isEmpty() ? "cannot make " + history.toStdString() : error.toStdString();
        return false;
    }
    return true;
}

bool PruneSite(const Site &site, std::string *why)
{
    const std::optional<QStringList> removed = Prune(site.dir, site.keep, why);
    if (!removed) {
        *why = "published, but " + *why;
        return false;
    }
    for (const QString &name : *removed)
        std::printf("removed objects/%s: no manifest of the last %d names it\n", name.toStdString().c_str(), site.keep);
    return true;
}

} // namespace

int PublishSite(const Options &o, UpdateManifest manifest, quint64 serial, const std::vector<unsigned char> &secretKey,
                const std::string &publicKey)
{
    std::string why;
    const std::optional<Site> site = ReadSite(o, &why);
    if (!site)
        return Fail(why);
    Release r;
    r.manifest = std::move(manifest);
    if (!AddBuild(o, *site, serial, &r, &why) || !AddCompressed(*site, &r, &why) || !AddPatches(o, *site, &r, &why))
        return Fail(why);
    if (!CheckPageValues(r.manifest, &why) || !CheckValue("exezurl", site->ObjectUrl(r.objects[1].name), &why))
        return Fail(why);
    if (ObjectsNamed(r.manifest.ToText()).size() != static_cast<qsizetype>(r.objects.size()))
        return Fail("the manifest would not read back as written");
    const std::optional<SignedManifest> release = SignManifest(r.manifest, secretKey, publicKey, &why);
    if (!release)
        return Fail(why);

    // Objects, then the history, then the signature and the manifest: whoever reads the new
    // manifest finds everything it names already there.
    if (!PutObjects(*site, r.objects, &why) || !WriteManifest(*site, serial, *release, &why))
        return Fail(why);
    std::printf("wrote %s/version.txt and version.txt.sig: serial=%s exesize=%s exesha256=%s exever=%s patches=%d\n",
                site->dir.toStdString().c_str(), r.manifest.serial.toStdString().c_str(),
                r.manifest.exesize.toStdString().c_str(), r.manifest.exesha256.toStdString().c_str(),
                r.manifest.exever.toStdString().c_str(), r.patches);
    if (!PruneSite(*site, &why))
        return Fail(why);
    std::printf("public key: %s\n", publicKey.c_str());
    return 0;
}

} // namespace kestro::tools
