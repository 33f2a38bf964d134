#pragma once

// A document offered from the disk rather than from memory: what was offered
// (where, how big, when last changed, its digest) is kept, never its bytes; each
// serve opens the file again and reads it a chunk at a time.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <string>

namespace tw::p2p {

struct OfferedFile {
    QString path; // with no symbolic link in its last part
    qint64 size = 0;
    QDateTime modified;
    std::string sha256;
};

// Opens `path` for reading when it names an ordinary file: a symbolic link is not
// followed and a pipe or a device is not waited on. Throws tw::Error saying why not.
[[nodiscard]] std::unique_ptr<QFile> openOrdinaryFile(const QString& path);

// Reads the file once to describe it (its digest streamed). `path` may be a link
// to the file: the file itself is described. Throws tw::Error.
[[nodiscard]] OfferedFile describeFile(const QString& path);

// The SHA-256 of what is left to read in `file`, read on a worker thread away
// from the window's; nothing when it cannot be read or is not `expectedSize`
// bytes long.
[[nodiscard]] QCoro::Task<std::optional<std::string>> digestOnWorker(std::shared_ptr<QFile> file,
                                                                     qint64 expectedSize);

// The offered file as a serve finds it, opened at its start when it may be served.
struct OpenedOffer {
    enum class State {
        Same,        // the offered size and modification time
        Touched,     // another modification time, the offered digest: served
        Changed,     // other bytes: never again the offered document
        Unavailable, // gone, unreadable, or no ordinary file now (it may come back)
    };
    State state = State::Unavailable;
    std::shared_ptr<QFile> file; // set for Same and Touched
    QDateTime modified;          // as found, for Touched
};

// Opens the offered file again, never following a link nor waiting on a pipe
// put in its place; a touched file's digest is read again on a worker thread.
[[nodiscard]] QCoro::Task<OpenedOffer> openOffered(OfferedFile offered);

// Whether the file looks as offered (same size and modification time, an
// ordinary file), without reading it.
[[nodiscard]] bool looksAsOffered(const OfferedFile& offered);

} // namespace tw::p2p
