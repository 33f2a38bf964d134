#pragma once

// "Installer Tarnwell sur mon téléphone": a one-time link to the Android package,
// shown as a QR code with the package's SHA-256.

#include "net/records.h"
#include "ui/models/dialog_model.h"

#include <QUrl>

namespace tw::ui {

class PhoneDialogModel : public tw::ui::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasAnswer READ hasAnswer NOTIFY linkChanged)
    Q_PROPERTY(bool available READ available NOTIFY linkChanged)
    Q_PROPERTY(QString sha256 READ sha256 NOTIFY linkChanged)
    Q_PROPERTY(QString link READ link NOTIFY linkChanged)
    // The QR code's PNG as a data: URL, for an Image.
    Q_PROPERTY(QUrl qrImage READ qrImage NOTIFY linkChanged)

public:
    using DialogModel::DialogModel;

    [[nodiscard]] bool hasAnswer() const { return m_link.has_value(); }
    [[nodiscard]] bool available() const { return m_link && m_link->available; }
    [[nodiscard]] QString sha256() const;
    [[nodiscard]] QString link() const;
    [[nodiscard]] QUrl qrImage() const { return m_qrImage; }
    [[nodiscard]] const QByteArray& qrPng() const { return m_qrPng; }

    // A new link: the previous one stays shown should the request fail.
    Q_INVOKABLE void newLink();

Q_SIGNALS:
    void linkChanged();

protected:
    void started() override { newLink(); }

private:
    QCoro::Task<void> ask();

    std::optional<net::ApkLink> m_link;
    QByteArray m_qrPng;
    QUrl m_qrImage;
    std::uint64_t m_asked = 0; // only the latest question's answer counts
};

} // namespace tw::ui
