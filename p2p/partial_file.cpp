#include "p2p/partial_file.h"

#include "core/error.h"
#include "p2p/offered_file.h"
#include "p2p/transfer_protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tw::p2p {

PartialFile::PartialFile(QString path, qint64 size)
    : m_path(std::move(path))
    , m_size(size)
    , m_lock(m_path + QStringLiteral(".lock"))
    , m_file(std::make_shared<QFile>()) {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Error("Impossible de créer le dossier des téléchargements « " + folder.toStdString() +
                    " ».");
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Held only by a living process: a lock left by a program that ended is taken over.
    m_lock.setStaleLockTime(0);
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() == QLockFile::LockFailedError) {
            throw Error(kAlreadyFetchingText);
        }
        throw Error("Impossible d'écrire dans « " + folderText() + " ».");
    }
#ifdef Q_OS_UNIX
    // Never through a link put in its place, and for the user's eyes only.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fchmod(fd, 0600) != 0 ||
        !m_file->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                      QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw Error("Impossible d'écrire dans « " + folderText() + " ».");
    }
#else
    m_file->setFileName(m_path);
    if (QFileInfo(m_path).isSymLink() || !m_file->open(QIODevice::ReadWrite)) {
        throw Error("Impossible d'écrire dans « " + folderText() + " ».");
    }
#endif
    if (m_file->size() > m_size) {
        clear(); // longer than the document: not a part of it
    }
}

PartialFile::~PartialFile() = default;

std::string PartialFile::folderText() const {
    return QDir::toNativeSeparators(QFileInfo(m_path).absolutePath()).toStdString();
}

std::uint64_t PartialFile::resumeFrom() const {
    const qint64 held = m_file->size();
    if (held == m_size) {
        return chunkCount(m_size);
    }
    // A chunk cut short by a crash or a full disk is fetched again.
    return static_cast<std::uint64_t>(held / kChunkSize);
}

void PartialFile::begin(std::uint64_t first, std::uint64_t chunks,
                        std::optional<std::uint64_t> size) {
    if (chunks != chunkCount(m_size) || (size && *size != static_cast<std::uint64_t>(m_size))) {
        throw Error(kBadHeaderText); // not the document announced
    }
    const qint64 at = static_cast<qint64>(first) * kChunkSize;
    if (!m_file->resize(std::min(at, m_file->size())) || !m_file->seek(at)) {
        throw Error("Impossible d'écrire dans « " + folderText() +
                    " » : " + m_file->errorString().toStdString());
    }
}

void PartialFile::write(QByteArrayView chunk) {
    if (m_file->write(chunk.data(), chunk.size()) == chunk.size()) {
        return;
    }
    // Qt does not always say why a write failed: the room left does.
    if (m_file->error() == QFileDevice::ResourceError ||
        QStorageInfo(QFileInfo(m_path).absolutePath()).bytesAvailable() < chunk.size()) {
        throw Error("Plus de place sur le disque pour « " + folderText() +
                    " » : libère de la place, puis reprends le téléchargement.");
    }
    throw Error("Impossible d'écrire dans « " + folderText() +
                " » : " + m_file->errorString().toStdString());
}

bool PartialFile::isComplete() const {
    return m_file->size() == m_size;
}

QCoro::Task<bool> PartialFile::hasDigest(std::string sha256) {
    if (!m_file->isOpen() || !m_file->seek(0)) {
        co_return false;
    }
    const std::optional<std::string> digest = co_await digestOnWorker(m_file, m_size);
    co_return digest == sha256;
}

void PartialFile::close() {
    m_file->close();
}

void PartialFile::clear() {
    m_file->resize(0);
    m_file->seek(0);
}

} // namespace tw::p2p
