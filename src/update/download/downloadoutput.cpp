/*
 * Writes a download into a uniquely named temporary file beside the destination and renames it
 * into place on success. Output owns the file: Begin empties it for each whole copy, Write passes
 * bytes on, Finish closes it, and Install or Drop ends its life, with the destructor dropping
 * whatever was not installed. PlainOutput writes bytes as they come. DecodedOutput feeds them
 * through a zstd stream, optionally with the mapped running executable as prefix, and hashes the
 * decoded output for Finish to compare.
 */
#include "update/download/downloadoutput.h"

#include "base/platform.h"
#include "update/download/downloadcheck.h"
#include "update/download/zstdstream.h"

#include <span>
#include <utility>

namespace kestro::detail {

bool Output::Empty()
{
    // A later Begin truncates and rewinds the open file instead of creating another.
    if (m_file.isOpen())
        return m_file.resize(0) && m_file.seek(0);
    std::string temp;
    const int fd = kestro::os::CreateTempBeside(m_destination.toStdString(), &temp);
    if (fd < 0)
        return false;
    m_tempPath = QString::fromStdString(temp);
    // Unbuffered: each read goes to the file at once, so a full disk shows at its write.
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        // The open failed, so QFile did not take the descriptor and it is closed here.
        kestro::os::CloseFile(fd);
        return false;
    }
    return true;
}

bool Output::Append(const char *data, std::size_t size)
{
    // Fail returns false, so a short write yields false with its reason recorded.
    return m_file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size) || Fail("the file cannot be written");
}

bool Output::Close()
{
    m_file.close();
    return m_file.error() == QFileDevice::NoError || Fail("the file cannot be written");
}

bool Output::Install()
{
    std::string error;
    if (!kestro::os::RenameOver(m_tempPath.toStdString(), m_destination.toStdString(), &error))
        return Fail("the file cannot be put in place: " + error);
    // Clearing the path keeps Drop and the destructor from removing the installed file.
    m_tempPath.clear();
    return true;
}

void Output::Drop()
{
    if (m_file.isOpen())
        m_file.close();
    if (!m_tempPath.isEmpty())
        QFile::remove(std::exchange(m_tempPath, QString()));
}

namespace {

// The input is the executable itself; the transfer's check (exesize, exesha256) is the file's.
class PlainOutput final : public Output {
public:
    using Output::Output;
    bool Begin() override { return Empty() || Fail("the file cannot be created"); }
    bool Write(const char *data, std::size_t size) override { return Append(data, size); }
    bool Finish() override { return Close(); }
};

// The input is zstd, decoded into the file as it arrives; a patch's against the running image.
class DecodedOutput final : public Output {
public:
    DecodedOutput(QString destination, std::uint64_t exesize, QString exesha256, int windowLogMax,
                  QString base = {}, std::uint64_t baseSize = 0)
        : Output(std::move(destination)), m_exesize(exesize), m_exesha256(std::move(exesha256)),
          m_windowLogMax(windowLogMax), m_base(std::move(base)), m_baseSize(baseSize)
    {
    }

    bool Begin() override;
    bool Write(const char *data, std::size_t size) override;
    bool Finish() override;

private:
    void Unmap();

    const std::uint64_t m_exesize;
    const QString m_exesha256;
    const int m_windowLogMax;
    const QString m_base;
    const std::uint64_t m_baseSize;
    // The running image, mapped read-only only while a patch is applied.
    QFile m_baseFile;
    uchar *m_prefix = nullptr;
    std::unique_ptr<ZstdStream> m_stream;
    Sha256 m_hash; // of the decoded bytes
};

bool DecodedOutput::Begin()
{
    if (!Empty())
        return Fail("the file cannot be created");
    m_hash.reset();
    // A later whole copy restarts the existing stream, keeping the base mapping it already holds.
    if (m_stream) {
        m_stream->restart();
        return true;
    }
    std::span<const char> prefix;
    if (!m_base.isEmpty()) {
        m_baseFile.setFileName(m_base);
        // The base must be exactly baseSize bytes, or the patch is refused before any decoding.
        if (!m_baseFile.open(QIODevice::ReadOnly) || static_cast<std::uint64_t>(m_baseFile.size()) != m_baseSize)
            return Fail("the running executable cannot be read");
        m_prefix = m_baseFile.map(0, m_baseFile.size());
        if (!m_prefix)
            return Fail("the running executable cannot be mapped");
        prefix = {reinterpret_cast<const char *>(m_prefix), static_cast<std::size_t>(m_baseSize)};
    }
    // Each decoded piece is hashed before it is appended, so the digest covers exactly the bytes
    // handed to the sink.
    m_stream = std::make_unique<ZstdStream>(m_exesize, m_windowLogMax, prefix, [this](const char *data, std::size_t size) {
        m_hash.update(data, size);
        return Append(data, size);
    });
    return true;
}

bool DecodedOutput::Write(const char *data, std::size_t size)
{
    // When the sink's Append already failed, why() holds the write reason and is kept over the
    // stream's error.
    return m_stream->add(data, size) || Fail(why().empty() ? m_stream->error() : why());
}

bool DecodedOutput::Finish()
{
    // The stream's results are read before Unmap destroys it. Close follows so the file is closed
    // on every path, before the decode, size and hash checks, in that order.
    const bool whole = m_stream->finish();
    const std::uint64_t produced = m_stream->produced();
    const std::string error = m_stream->error();
    Unmap();
    if (!Close())
        return false;
    if (!whole)
        return Fail(error);
    if (produced != m_exesize)
        return Fail("it decodes to " + std::to_string(produced) + " bytes, not " + std::to_string(m_exesize));
    if (m_hash.finalHex() != m_exesha256)
        return Fail("it decodes to another file than the manifest's");
    return true;
}

void DecodedOutput::Unmap()
{
    m_stream.reset(); // it holds the mapping as its prefix
    if (m_prefix)
        m_baseFile.unmap(std::exchange(m_prefix, nullptr));
    m_baseFile.close();
}

} // namespace

std::unique_ptr<Output> NewPlainOutput(QString destination)
{
    return std::make_unique<PlainOutput>(std::move(destination));
}

std::unique_ptr<Output> NewDecodedOutput(QString destination, std::uint64_t exesize, QString exesha256,
                                         int windowLogMax, QString base, std::uint64_t baseSize)
{
    return std::make_unique<DecodedOutput>(std::move(destination), exesize, std::move(exesha256), windowLogMax,
                                           std::move(base), baseSize);
}

} // namespace kestro::detail
