/*
 * Encodes the text into a grid of modules, maps each pixel index to a module index once for both
 * axes, then paints the rows and saves them as PNG in memory.
 */
#include "ui/qr_code.h"

#include <QBuffer>
#include <QImage>
#include <qrencode.h>

#include <memory>

namespace tw::ui {

QByteArray qrCodePng(const QByteArray& text, int width) {
    // Version 0 lets the library pick the smallest symbol that fits; it returns null on failure,
    // and the deleter then does not run.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, /*casesensitive=*/1),
        &QRcode_free);
    if (!code || width <= 0) {
        return {};
    }
    constexpr int kQuietModules = 1;
    const int modules = code->width + 2 * kQuietModules;
    QImage image(width, width, QImage::Format_Grayscale8);
    // Each pixel takes the module under its centre, so the modules spread evenly
    // over a width that is rarely a multiple of their count.
    std::vector<int> moduleAt(static_cast<std::size_t>(width));
    for (int px = 0; px < width; ++px) {
        // With 21 modules plus the border (23) at width 480, pixels 0 to 20 give -1, pixel 21
        // gives 0 and pixel 479 gives 21, so both borders fall outside the code.
        moduleAt[static_cast<std::size_t>(px)] =
            (2 * px + 1) * modules / (2 * width) - kQuietModules;
    }
    for (int y = 0; y < width; ++y) {
        uchar* line = image.scanLine(y);
        const int my = moduleAt[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const int mx = moduleAt[static_cast<std::size_t>(x)];
            const bool inside = mx >= 0 && my >= 0 && mx < code->width && my < code->width;
            // Only the lowest bit of a module byte holds its colour.
            const bool dark = inside && (code->data[my * code->width + mx] & 1) != 0;
            line[x] = dark ? 0 : 255;
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace tw::ui
