/*
 * Runs nginx through scripts/nginx-serve inside a temporary folder, with a certificate from
 * scripts/test-ca, and offers a libcurl GET that trusts only that CA. start() makes the CA once,
 * then tries up to five ports, each with its own prefix folder and output file. A try succeeds
 * once the pid file appears while the script still runs. killWorkers() reads the master's pid from
 * the current prefix and SIGKILLs each process whose parent it is. accessLog() rereads the
 * prefixes' logs until enough lines arrive, and HttpsGet gathers the body and headers through the
 * Append and Header callbacks.
 */
#include "support/nginxserver.h"

#include "support/localserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include <signal.h>

namespace kestro::test {

namespace {

// Fixed when the tests are built from KESTRO_SOURCE_DIR, so the scripts are taken from the source
// tree wherever the test runs.
const QString kScripts = QStringLiteral(KESTRO_SOURCE_DIR "/scripts/");

// libcurl write callback: it appends the size*count bytes to the std::string given as WRITEDATA
// and must return that same count, or libcurl aborts the transfer.
size_t Append(char *data, size_t size, size_t count, void *to)
{
    static_cast<std::string *>(to)->append(data, size * count);
    return size * count;
}

// libcurl header callback, called once per line including the status line, which has no colon and
// is skipped. "Content-Type: text/html\r\n" is stored as "content-type" → "text/html"; a repeated
// header keeps its last value.
size_t Header(char *data, size_t size, size_t count, void *to)
{
    const std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        (*static_cast<std::map<std::string, std::string> *>(to))[name] = value;
    }
    return size * count;
}

} // namespace

NginxServer::NginxServer(QString root) : m_root(std::move(root)) {}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::start()
{
    const QString ca = m_dir.path() + "/ca";
    // The CA is made once, outside the port loop; every attempt reuses its server.pem and
    // server.key.
    if (QProcess::execute(kScripts + "test-ca", {ca}) != 0) {
        m_error = "scripts/test-ca failed";
        return false;
    }
    // A port free a moment ago may be taken meanwhile: then nginx ends, and another is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // DeadPort only gives a port that was free; nginx binds it later, so another process can
        // take it in between.
        m_port = DeadPort();
        const QString prefix = m_dir.path() + QString("/nginx-%1").arg(attempt);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.path() + QString("/serve-%1.out").arg(attempt));
        QStringList args{"--root", m_root, "--port", QString::number(m_port), "--prefix", prefix,
                         "--cert", ca + "/server.pem", "--key", ca + "/server.key"};
        if (!m_limitRate.isEmpty())
            args << "--limit-rate" << m_limitRate;
        // Set before the start, so killWorkers() reads the pid file of this attempt's prefix.
        m_prefix = prefix;
        m_process.start(kScripts + "nginx-serve", args);
        // nginx writes its pid file once its socket listens.
        const QDeadlineTimer deadline(30000);
        // Polls every 50 ms; waitForFinished() returning true means the script has ended, so the
        // loop stops early instead of waiting out the 30 s.
        while (!QFileInfo::exists(prefix + "/nginx.pid") && !deadline.hasExpired())
            if (m_process.waitForFinished(50))
                break;
        // Both checks are needed: a pid file alone does not prove the script is still running.
        if (m_process.state() == QProcess::Running && QFileInfo::exists(prefix + "/nginx.pid"))
            return true;
        // Ends a script still running after the timeout; its output and nginx's error log together
        // become error().
        stop();
        QFile out(m_dir.path() + QString("/serve-%1.out").arg(attempt));
        QFile log(prefix + "/error.log");
        m_error = (out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()) : QString()) +
                  (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString());
        // Only a port clash earns another attempt; any other failure returns at once. After five
        // clashes, m_error holds the last attempt's text.
        if (!m_error.contains("Address already in use"))
            return false;
    }
    return false;
}

bool NginxServer::killWorkers()
{
    QFile pidFile(m_prefix + "/nginx.pid");
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray master = pidFile.readAll().trimmed();
    bool killed = false;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold blanks, so count from its last ')'.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == master)
            killed = ::kill(pid, SIGKILL) == 0 || killed;
    }
    return killed;
}

void NginxServer::stop()
{
    // Never started, or already ended: nothing to do.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

std::string NginxServer::url(const std::string &path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

QString NginxServer::caFile() const
{
    return m_dir.path() + "/ca/ca.pem";
}

QStringList NginxServer::accessLog(int count) const
{
    QStringList lines;
    const QDeadlineTimer deadline(30000);
    for (;;) {
        QString text;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // text keeps the content of the highest-numbered log that opens. With count 0, the
            // first pass returns.
            QFile log(m_dir.path() + QString("/nginx-%1/access.log").arg(attempt));
            if (log.open(QIODevice::ReadOnly))
                text = QString::fromUtf8(log.readAll());
        }
        // SkipEmptyParts drops the empty piece after the final newline.
        lines = text.split('\n', Qt::SkipEmptyParts);
        if (lines.size() >= count || deadline.hasExpired())
            return lines;
        QThread::msleep(50);
    }
}

std::string HttpAnswer::header(const std::string &name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

HttpAnswer HttpsGet(const std::string &url, const QString &caFile, const std::vector<std::string> &headers)
{
    HttpAnswer answer;
    CURL *curl = curl_easy_init();
    curl_slist *list = nullptr;
    for (const std::string &h : headers)
        list = curl_slist_append(list, h.c_str());
    const QByteArray ca = caFile.toLocal8Bit();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    // "*" keeps proxy variables from the environment from redirecting the request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    const CURLcode rc = curl_easy_perform(curl);
    // An HTTP error such as 404 is still CURLE_OK and sets status; only a transport failure leaves
    // status at 0 and fills error.
    if (rc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    else
        answer.error = curl_easy_strerror(rc);
    // The header list has to outlive curl_easy_perform, so it is freed only afterwards.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace kestro::test
