/*
 * Turns what the file dialog shows and what a person types into local URLs, and answers questions
 * about them from the file system. Nothing is kept between calls: each answer reflects the disk at
 * that moment.
 */
#include "ui/models/file_places.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <iterator>

namespace tw::ui {

namespace {

QUrl standardFolder(QStandardPaths::StandardLocation location) {
    const QString folder = QStandardPaths::writableLocation(location);
    // The desktop may name a folder that was never created; the home folder then stands in, so the
    // dialog opens somewhere real.
    return QUrl::fromLocalFile(folder.isEmpty() || !QFileInfo(folder).isDir() ? QDir::homePath()
                                                                              : folder);
}

} // namespace

QUrl FilePlaces::home() {
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl FilePlaces::documents() {
    return standardFolder(QStandardPaths::DocumentsLocation);
}

QUrl FilePlaces::downloads() {
    return standardFolder(QStandardPaths::DownloadLocation);
}

QUrl FilePlaces::fromTyped(const QString& typed, const QUrl& base) {
    QString path = typed.trimmed();
    if (path.isEmpty()) {
        return {};
    }
    if (path.startsWith(QStringLiteral("file:"))) {
        path = QUrl(path).toLocalFile();
    } else if (path == u'~' || path.startsWith(QStringLiteral("~/"))) {
        // mid(1) drops only the tilde: "~/Bureau" becomes the home path followed by "/Bureau". A
        // text such as "~nom" is not expanded and counts as a relative name.
        path = QDir::homePath() + path.mid(1);
    }
    if (QDir::isRelativePath(path)) {
        path = QDir(base.toLocalFile()).filePath(path);
    }
    // cleanPath() works on the text alone: "/tmp/a/../b" gives "/tmp/b", whether or not these
    // exist.
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

bool FilePlaces::isFolder(const QUrl& url) {
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}

bool FilePlaces::isFile(const QUrl& url) {
    // QFileInfo follows links here: a link to a file counts as a file, a broken link as neither
    // file nor folder.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
}

bool FilePlaces::isLink(const QUrl& url) {
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isSymLink();
}

QString FilePlaces::pathOf(const QUrl& url) {
    return QDir::toNativeSeparators(url.toLocalFile());
}

QUrl FilePlaces::parentOf(const QUrl& url) {
    QDir folder(url.toLocalFile());
    return folder.cdUp() ? QUrl::fromLocalFile(folder.absolutePath()) : url;
}

QUrl FilePlaces::child(const QUrl& folder, const QString& name) {
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(name));
}

QString FilePlaces::fileNameOf(const QUrl& url) {
    return QFileInfo(url.toLocalFile()).fileName();
}

QString FilePlaces::sizeText(qint64 bytes) {
    const QLocale french(QLocale::French, QLocale::France);
    if (bytes < 1024) {
        return french.toString(bytes) +
               (bytes < 2 ? QStringLiteral(" octet") : QStringLiteral(" octets"));
    }
    static constexpr const char* kUnits[] = {"ko", "Mo", "Go", "To"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 3 565 158 bytes start as 3481.6 ko, are divided once more and show as "3,4 Mo". The bound on
    // the unit keeps the index inside the table, so larger sizes stay in "To".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal below ten, whole numbers above: "3,4 Mo", "12 ko".
    return french.toString(value, 'f', value < 10.0 ? 1 : 0) + u' ' +
           QString::fromLatin1(kUnits[unit]);
}

} // namespace tw::ui
