/*
 * Turns a requested path into the bytes and content type of a file compiled into the program.
 * serve() drives it: resolve() picks a table path, find() fetches its entry, the Brotli data is
 * unpacked in memory, and a document goes out only if its SHA-256 matches. A step that fails
 * yields nothing rather than partial bytes. The object only views its table, which must outlive
 * it.
 */
#include "host/embedded_files.h"

#include "crypto/encoding.h"
#include "host/logging.h"

#include <QLoggingCategory>
#include <QUrl>

#include <brotli/decode.h>

namespace tw::host {

namespace {

bool isDocument(const QString& path) {
    return path.endsWith(QLatin1String(".qml")) || path.endsWith(QLatin1String(".js")) ||
           path.endsWith(QLatin1String(".mjs"));
}

// Goes by the suffix alone; a name without a known one, such as qmldir, is plain text.
QByteArray contentTypeOf(const QString& path) {
    if (path.endsWith(QLatin1String(".qml"))) {
        return "text/x-qml; charset=utf-8";
    }
    if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs"))) {
        return "text/javascript; charset=utf-8";
    }
    if (path.endsWith(QLatin1String(".svg"))) {
        return "image/svg+xml";
    }
    if (path.endsWith(QLatin1String(".png"))) {
        return "image/png";
    }
    if (path.endsWith(QLatin1String(".json"))) {
        return "application/json";
    }
    return "text/plain; charset=utf-8";
}

} // namespace

std::optional<QByteArray> brotliDecompress(const unsigned char* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    QByteArray out;
    std::size_t availableIn = size;
    const uint8_t* nextIn = data;
    for (;;) {
        std::array<uint8_t, 64 * 1024> buffer{};
        std::size_t availableOut = buffer.size();
        uint8_t* nextOut = buffer.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        // availableOut is the room left over: with 60000 of 65536 bytes unused, this round adds
        // 5536.
        out.append(reinterpret_cast<const char*>(buffer.data()),
                   static_cast<qsizetype>(buffer.size() - availableOut));
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            return out;
        }
        // The whole input is handed over at once, so wanting more with none left means a truncated
        // stream. A full buffer is neither case and goes round again.
        if (result == BROTLI_DECODER_RESULT_ERROR ||
            (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && availableIn == 0)) {
            return std::nullopt;
        }
    }
}

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> table)
    : m_table(table) {}

const EmbeddedFile* EmbeddedFiles::find(const QString& path) const {
    // Table paths start with a slash and resolved ones do not: "Main.qml" is looked up as
    // "/Main.qml".
    const QByteArray key = ('/' + path).toUtf8();
    for (const EmbeddedFile& file : m_table) {
        if (key == file.path) {
            return &file;
        }
    }
    return nullptr;
}

std::optional<QString> EmbeddedFiles::resolve(const QString& requestPath) const {
    QString path = requestPath;
    if (path.endsWith('/')) {
        path.chop(1);
    }
    // Decoded before the check for "..", so that "%2e%2e/x" is refused just like "../x".
    path = QUrl::fromPercentEncoding(path.toUtf8());
    if (path.startsWith('/')) {
        path.remove(0, 1);
    }
    if (path.isEmpty()) {
        path = QString::fromLatin1(kEntryDocument);
    }
    // A table has no parent folders: a path that climbs is no path of ours.
    if (path.split('/').contains(QStringLiteral(".."))) {
        return std::nullopt;
    }
    // The first match wins: "ui/Chat" tries "ui/Chat", then "ui/Chat.qml", then
    // "ui/Chat/Main.qml".
    for (const QString& candidate :
         {path, path + QStringLiteral(".qml"), path + QStringLiteral("/") + kEntryDocument}) {
        if (find(candidate)) {
            return candidate;
        }
    }
    // A route-like path (no extension) opens the entry document; a missing file
    // (a qmldir, an image, a script) is simply not found.
    const QString last = path.section('/', -1);
    if (!last.contains('.') && last != QLatin1String("qmldir") && find(kEntryDocument)) {
        return QString::fromLatin1(kEntryDocument);
    }
    return std::nullopt;
}

std::optional<EmbeddedFiles::Served> EmbeddedFiles::serve(const QString& requestPath) const {
    const auto path = resolve(requestPath);
    if (!path) {
        return std::nullopt;
    }
    // Not null: resolve() returns only paths that find() has already matched.
    const EmbeddedFile* file = find(*path);
    auto bytes = brotliDecompress(file->data, file->size);
    if (!bytes) {
        qCWarning(lcHost) << "embedded file damaged:" << *path;
        return std::nullopt;
    }
    // The digest covers the original bytes, so this check has to follow the unpacking.
    if (isDocument(*path) && crypto::sha256Hex(*bytes) != file->sha256) {
        qCWarning(lcHost) << "embedded document does not match its digest:" << *path;
        return std::nullopt;
    }
    return Served{*path, std::move(*bytes), contentTypeOf(*path)};
}

} // namespace tw::host
