#pragma once
// The launcher's own MD5 (RFC 1321) and the 32-digit text that the manifest key `exever`
// holds. Files are streamed through a 1024-byte buffer, so memory stays constant whatever
// the file's size. No external library: the same code runs on every platform.
//
// Used by the update decision (is the running executable current?) and by the operator
// tool that writes version.txt.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

class QIODevice;

namespace kestro {

// A file that cannot be opened or read. The digest functions raise it instead of returning
// a text, so no caller can mistake a failure for a digest.
class CFileException final : public std::runtime_error {
public:
    CFileException(const QString &path, const QString &reason);
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

class CMD5Checksum {
public:
    CMD5Checksum();
    virtual ~CMD5Checksum() = default;

    // Digest text of the file at path: 32 lower-case hexadecimal digits.
    // Throws CFileException when the file cannot be opened or read. Linux has no
    // deny-write sharing, so a file another process is writing is read as it stands.
    static QString DigestFile(const QString &path);
    // Digest text of everything left to read on an open file, read in 1024-byte blocks
    // until the first read that returns no byte. Throws CFileException on a read error.
    // The file stays open; the caller closes it.
    static QString DigestOpenFile(std::FILE *file);
    static QString DigestOpenFile(QIODevice &file);

    // Feeds length bytes. An object serves one digest: feed, then Final once.
    void Update(const std::uint8_t *input, std::size_t length);
    // One 64-byte block through the compression function.
    void Transform(const std::uint8_t *block);
    // Pads, appends the bit count and returns the digest text.
    QString Final();

private:
    std::uint8_t m_buffer[64]{};
    std::uint32_t m_count[2]{}; // bits so far modulo 2^64, low word first
    std::uint32_t m_state[4];
};

} // namespace kestro
