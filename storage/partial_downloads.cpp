/*
 * Maps a user, a group and a document to a path, and measures or deletes what lies there. The
 * layout is a user folder, one folder per group, then one ".part" file per document and sending
 * device. Only the root folder is held as state, and nothing here creates folders or files.
 */
#include "storage/partial_downloads.h"

#include "crypto/encoding.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tw::storage {

namespace {

QString digestName(const std::string& text) {
    return QString::fromStdString(crypto::sha256Hex(QByteArrayView(text)));
}

} // namespace

PartialDownloads::PartialDownloads(const QString& dataFolder, const std::string& userId)
    : m_folder(QDir(dataFolder).filePath(QStringLiteral("partial/") + digestName(userId))) {}

// The folder is used as given, with no "partial/" or user digest added.
PartialDownloads::PartialDownloads(QString folder)
    : m_folder(std::move(folder)) {}

QString PartialDownloads::groupFolder(const std::string& groupId) const {
    return QDir(m_folder).filePath(digestName(groupId));
}

QString PartialDownloads::pathOf(const std::string& groupId, const std::string& fileId,
                                 const std::string& senderDeviceId) const {
    // File "f1" from device "d2" is named by the digest of "f1|d2", so the same file id from
    // another device gets its own partial file.
    return QDir(groupFolder(groupId))
        .filePath(digestName(fileId + "|" + senderDeviceId) + QStringLiteral(".part"));
}

qint64 PartialDownloads::sizeOf(const std::string& groupId, const std::string& fileId,
                                const std::string& senderDeviceId) const {
    const QFileInfo file(pathOf(groupId, fileId, senderDeviceId));
    // A symbolic link counts as no file, so its target's size is never reported.
    return file.isFile() && !file.isSymLink() ? file.size() : 0;
}

void PartialDownloads::remove(const std::string& groupId, const std::string& fileId,
                              const std::string& senderDeviceId) const {
    QFile::remove(pathOf(groupId, fileId, senderDeviceId));
}

void PartialDownloads::removeGroup(const std::string& groupId) const {
    QDir(groupFolder(groupId)).removeRecursively();
}

void PartialDownloads::removeAll() const {
    QDir(m_folder).removeRecursively();
}

void PartialDownloads::removeOlderThan(std::chrono::seconds age) const {
    // An age of 604800 seconds puts the limit seven days back; a file dated exactly at the limit
    // stays.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    // Walks the group folders but picks only ".part" files; emptied folders are left in place.
    QDirIterator files(m_folder, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (files.fileInfo().lastModified().toUTC() < before) {
            QFile::remove(path);
        }
    }
}

} // namespace tw::storage
