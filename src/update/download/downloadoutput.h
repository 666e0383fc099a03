#pragma once
// Where a download's checked bytes go (inside update/download only): a temporary file
// beside the destination, either as they come or decoded from zstd (a patch's against the
// running image). Each output keeps its file until it is installed or dropped.

#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestro::detail {

class Output {
public:
    explicit Output(QString destination) : m_destination(std::move(destination)) {}
    virtual ~Output() { Drop(); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // A whole copy of the input starts (again): the file is empty.
    virtual bool Begin() = 0;
    virtual bool Write(const char *data, std::size_t size) = 0;
    // The input has ended and passed its own check: the file is closed and is the
    // executable the manifest names, or the reason it is not is in why().
    virtual bool Finish() = 0;

    const QString &tempPath() const { return m_tempPath; }
    const std::string &why() const { return m_why; }
    // The file is put in place; false when it could not be.
    bool Install();
    // The file, if any, is removed.
    void Drop();

protected:
    // Creates the file on the first call, empties it later.
    bool Empty();
    bool Append(const char *data, std::size_t size);
    bool Close();
    bool Fail(std::string why)
    {
        m_why = std::move(why);
        return false;
    }

private:
    const QString m_destination;
    QFile m_file;
    QString m_tempPath; // the unique file the bytes go to until they are installed
    std::string m_why;
};

// The input is the executable itself; the transfer's check (exesize, exesha256) is the file's.
std::unique_ptr<Output> NewPlainOutput(QString destination);

// The input is zstd, decoded into the file as it arrives and checked against exesize and
// exesha256 at Finish; with a base (the running image, of baseSize bytes), a patch against it.
std::unique_ptr<Output> NewDecodedOutput(QString destination, std::uint64_t exesize, QString exesha256,
                                         int windowLogMax, QString base = {}, std::uint64_t baseSize = 0);

} // namespace kestro::detail
