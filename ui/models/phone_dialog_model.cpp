/*
 * Asks the server for the phone app's link and offers it to the dialog as text, as a checked
 * digest and as a QR code image. ask() stores the link and both image forms together, then
 * announces them with a single linkChanged.
 */
#include "ui/models/phone_dialog_model.h"

#include "ui/qr_code.h"

#include <QRegularExpression>

namespace tw::ui {

QString PhoneDialogModel::sha256() const {
    // Shown inside markup: anything from the server but a digest in hex is left out.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString value =
        m_link ? QString::fromStdString(m_link->sha256.value_or(std::string())) : QString();
    return digest.match(value).hasMatch() ? value : QString();
}

QString PhoneDialogModel::link() const {
    return m_link ? QString::fromStdString(m_link->url.value_or(std::string())) : QString();
}

void PhoneDialogModel::newLink() {
    ask();
}

QCoro::Task<void> PhoneDialogModel::ask() {
    auto self = alive();
    const std::uint64_t asked = ++m_asked;
    setError({});
    std::optional<net::ApkLink> answer = co_await call(net::api::phoneLink());
    // The object may be gone, so self is tested before m_asked is read. If two requests overlap,
    // the first holds 1 while m_asked is 2, so its late answer is dropped.
    if (!self || !answer || asked != m_asked) {
        co_return;
    }
    net::ApkLink link = std::move(*answer);
    QByteArray png;
    // The image is made before any member is assigned, so a link too long to encode leaves the
    // previous link and image in place.
    if (link.available) {
        png = qrCodePng(QByteArray::fromStdString(link.url.value_or(std::string())));
        if (png.isEmpty()) {
            setError(QStringLiteral("Lien trop long pour un QR code."));
            co_return;
        }
    }
    m_link = std::move(link);
    m_qrPng = std::move(png);
    m_qrImage = m_qrPng.isEmpty() ? QUrl()
                                  : QUrl(QStringLiteral("data:image/png;base64,") +
                                         QString::fromLatin1(m_qrPng.toBase64()));
    Q_EMIT linkChanged();
}

} // namespace tw::ui
