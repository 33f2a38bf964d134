#pragma once

// Where downloads under way are written until they are whole and checked: a
// folder of the user's own in the profile's folder, never the folder the user
// saves to. A group's partial files share a folder, so that they leave with
// the group's history.

#include <QString>

#include <chrono>
#include <string>

namespace tw::storage {

// A partial file nobody resumed for this long is removed.
inline constexpr std::chrono::hours kPartialDownloadLifetime{24 * 7};

class PartialDownloads {
public:
    // The partial downloads of `userId` under the profile's data folder.
    PartialDownloads(const QString& dataFolder, const std::string& userId);
    // Partial downloads in a folder of their own (a command-line profile, a test).
    explicit PartialDownloads(QString folder);

    // The partial file of one document as one device announced it. Its name is a
    // digest of both: no two documents meet, and no id can name another path.
    [[nodiscard]] QString pathOf(const std::string& groupId, const std::string& fileId,
                                 const std::string& senderDeviceId) const;
    // How many bytes it holds now (0 when there is none).
    [[nodiscard]] qint64 sizeOf(const std::string& groupId, const std::string& fileId,
                                const std::string& senderDeviceId) const;
    void remove(const std::string& groupId, const std::string& fileId,
                const std::string& senderDeviceId) const;
    void removeGroup(const std::string& groupId) const;
    void removeAll() const;
    // Removes the partial files last written longer ago than `age`.
    void removeOlderThan(std::chrono::seconds age) const;

    [[nodiscard]] const QString& folder() const { return m_folder; }

private:
    [[nodiscard]] QString groupFolder(const std::string& groupId) const;

    QString m_folder;
};

} // namespace tw::storage
