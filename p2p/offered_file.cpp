#include "p2p/offered_file.h"

#include "core/error.h"
#include "crypto/encoding.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tw::p2p {

namespace {

constexpr qint64 kReadBlock = 1024 * 1024;

std::string quoted(const QString& path) {
    return "« " + QFileInfo(path).fileName().toStdString() + " »";
}

// The digest of what is left to read in `file`, and how many bytes that was.
std::pair<std::string, qint64> digestOf(QFile& file) {
    crypto::Sha256 digest;
    qint64 total = 0;
    QByteArray block(kReadBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        if (read < 0) {
            throw Error("Impossible de lire le document : " + file.errorString().toStdString());
        }
        if (read == 0) {
            break;
        }
        digest.update(QByteArrayView(block.constData(), read));
        total += read;
    }
    return {digest.finalHex(), total};
}

} // namespace

QCoro::Task<std::optional<std::string>> digestOnWorker(std::shared_ptr<QFile> file,
                                                       qint64 expectedSize) {
    auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
    QFuture<std::optional<std::string>> result = promise->future();
    promise->start();
    // Shared with the worker: it may outlive the coroutine that waits for it.
    QThreadPool::globalInstance()->start([promise, file, expectedSize] {
        std::optional<std::string> digest;
        try {
            auto [sha256, size] = digestOf(*file);
            if (size == expectedSize) {
                digest = std::move(sha256);
            }
        } catch (const std::exception&) {
        }
        promise->addResult(std::move(digest));
        promise->finish();
    });
    co_return co_await result;
}

std::unique_ptr<QFile> openOrdinaryFile(const QString& path) {
    auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
    // Not blocking, so that a pipe put in the file's place cannot hold the thread
    // in open(); not following a link put there.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            throw Error(quoted(path) + " est devenu un lien : il n'est plus partagé.");
        }
        throw Error(quoted(path) + " est introuvable ou illisible.");
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw Error(quoted(path) +
                    " n'est pas un fichier ordinaire : seuls des fichiers s'envoient.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error(quoted(path) + " est introuvable ou illisible.");
    }
#else
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) {
        throw Error(quoted(path) +
                    " n'est pas un fichier ordinaire : seuls des fichiers s'envoient.");
    }
    if (!file->open(QIODevice::ReadOnly)) {
        throw Error(quoted(path) + " est introuvable ou illisible.");
    }
#endif
    return file;
}

OfferedFile describeFile(const QString& path) {
    OfferedFile offered;
    offered.path = QFileInfo(path).canonicalFilePath();
    if (offered.path.isEmpty()) {
        throw Error(quoted(path) + " n'existe pas.");
    }
    const std::unique_ptr<QFile> file = openOrdinaryFile(offered.path);
    const QDateTime before = QFileInfo(offered.path).lastModified();
    auto [sha256, size] = digestOf(*file);
    offered.modified = QFileInfo(offered.path).lastModified();
    if (offered.modified != before || size != QFileInfo(offered.path).size()) {
        throw Error(quoted(path) + " a changé pendant sa lecture : propose-le de nouveau.");
    }
    offered.sha256 = std::move(sha256);
    offered.size = size;
    return offered;
}

QCoro::Task<OpenedOffer> openOffered(OfferedFile offered) {
    OpenedOffer opened;
    try {
        opened.file = openOrdinaryFile(offered.path);
    } catch (const Error&) {
        co_return opened;
    }
    const QFileInfo now(offered.path);
    if (now.size() == offered.size && now.lastModified() == offered.modified) {
        opened.state = OpenedOffer::State::Same;
        co_return opened;
    }
    // Touched, maybe not changed: its digest decides.
    opened.modified = now.lastModified();
    const std::optional<std::string> digest = co_await digestOnWorker(opened.file, offered.size);
    if (digest == offered.sha256 && opened.file->seek(0)) {
        opened.state = OpenedOffer::State::Touched;
        co_return opened;
    }
    opened.file.reset();
    opened.state = digest || now.size() != offered.size ? OpenedOffer::State::Changed
                                                        : OpenedOffer::State::Unavailable;
    co_return opened;
}

bool looksAsOffered(const OfferedFile& offered) {
    const QFileInfo now(offered.path);
    return now.isFile() && !now.isSymLink() && now.size() == offered.size &&
           now.lastModified() == offered.modified;
}

} // namespace tw::p2p
