#pragma once

// A small file system of a test's own, mounted for the test's length: a disk
// that fills, or a folder nobody may write, even as root (CI runs as root, and
// root writes through permissions). Only where the test may mount (root).

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <sys/mount.h>

namespace tw::test {

class ScratchMount {
public:
    // A tmpfs of `bytes` bytes, read-only when asked; check isMounted().
    explicit ScratchMount(std::size_t bytes, bool readOnly = false) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted =
            m_folder.isValid() && ::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(),
                                          "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~ScratchMount() {
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
        }
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] QString path() const { return m_folder.path(); }
    [[nodiscard]] QString filePath(const QString& name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
};

} // namespace tw::test
