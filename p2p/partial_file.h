#pragma once

// A document's partial file as a fetch's sink: chunk i is written at
// i × 48 KiB, so the whole chunks already in the file say where a fetch cut
// short resumes. The file is the user's alone (mode 0600), opened without
// following a link, and held by one fetch at a time (a lock beside it, also
// against another program of the same profile).

#include "p2p/fetch_sink.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QLockFile>
#include <QString>

#include <memory>
#include <string>

namespace tw::p2p {

inline constexpr const char* kAlreadyFetchingText =
    "Ce document est déjà en cours de téléchargement sur cet ordinateur.";

class PartialFile final : public FetchSink {
public:
    // Opens or creates the partial file of a document of `size` bytes. Throws
    // tw::Error (kAlreadyFetchingText while another fetch holds it).
    PartialFile(QString path, qint64 size);
    ~PartialFile() override;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    [[nodiscard]] std::uint64_t resumeFrom() const override;
    void begin(std::uint64_t first, std::uint64_t chunks,
               std::optional<std::uint64_t> size) override;
    void write(QByteArrayView chunk) override;

    // Whether every byte of the document is there.
    [[nodiscard]] bool isComplete() const;
    // Whether the whole file has this SHA-256 (read on a worker thread).
    [[nodiscard]] QCoro::Task<bool> hasDigest(std::string sha256);
    // Empties it, for a fetch that starts over.
    void clear();
    // Lets go of the file, so that it can be moved, but keeps the lock.
    void close();
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    [[nodiscard]] std::string folderText() const;

    QString m_path;
    qint64 m_size;
    QLockFile m_lock;
    std::shared_ptr<QFile> m_file; // shared with a worker reading its digest
};

} // namespace tw::p2p
