#pragma once

// QR codes of links: error-correction level M, a quiet zone of one module,
// black modules on white, drawn as a square PNG.

#include <QByteArray>

namespace tw::ui {

// The PNG of `text` as a QR code `width` pixels wide; empty when the text does not fit.
[[nodiscard]] QByteArray qrCodePng(const QByteArray& text, int width = 480);

} // namespace tw::ui
