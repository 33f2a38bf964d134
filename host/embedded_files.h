#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tw::host {

// One file of the client layer as the build embedded it: Brotli-compressed bytes,
// and for every QML/JS document the SHA-256 of the original bytes.
struct EmbeddedFile {
    const char* path; // "/Main.qml"
    const unsigned char* data;
    std::size_t size;
    const char* sha256; // lower-case hex, or "" for files that are not documents
};

inline constexpr const char* kEntryDocument = "Main.qml";

// The table of embedded files and the rules that map a requested path onto it.
class EmbeddedFiles {
public:
    explicit EmbeddedFiles(std::span<const EmbeddedFile> table);
    // The files compiled into this program.
    static EmbeddedFiles builtIn();

    struct Served {
        QString path; // the table's path that answered
        QByteArray bytes;
        QByteArray contentType;
    };
    // The file that answers a request path (query excluded), decompressed and, for
    // documents, checked against its digest; nothing when no file answers.
    [[nodiscard]] std::optional<Served> serve(const QString& requestPath) const;
    // Which table path answers a request path, without reading the file.
    [[nodiscard]] std::optional<QString> resolve(const QString& requestPath) const;

private:
    [[nodiscard]] const EmbeddedFile* find(const QString& path) const;

    std::span<const EmbeddedFile> m_table;
};

// Brotli decoding of one embedded file; nothing when the bytes are damaged.
[[nodiscard]] std::optional<QByteArray> brotliDecompress(const unsigned char* data,
                                                         std::size_t size);

} // namespace tw::host
