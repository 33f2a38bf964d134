/*
 * Decodes the image to 8-bit grey, packs its rows into one buffer and hands that to the zbar
 * scanner, so a test can compare what a drawn code really says. An unreadable image and one
 * without a code both give an empty string.
 */
#pragma once

// Reads the text of a QR code from a PNG, as a phone's camera would.

#include <QByteArray>
#include <QImage>

#include <memory>
#include <string>
#include <zbar.h>

namespace tw::test {

inline std::string readQrCode(const QByteArray& png) {
    const QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull()) {
        return {};
    }
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(image.width()) *
                   static_cast<std::size_t>(image.height()));
    // QImage pads each line to a multiple of 4 bytes (30 pixels take 32), while zbar expects none,
    // so just the width is copied.
    for (int y = 0; y < image.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                      static_cast<std::size_t>(image.width()));
    }
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    // Disables every symbology first, so that the next line leaves QR codes as the one kind
    // recognised.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(image.width()),
                              static_cast<unsigned>(image.height()));
    // With no cleanup handler zbar borrows the buffer: pixels must outlive frame, which its
    // earlier declaration ensures.
    zbar::zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
    // Covers both -1, an error, and 0, nothing found.
    if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) {
        return {};
    }
    const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get());
    // The text belongs to the frame, so it is copied before the frame is destroyed.
    return symbol ? std::string(zbar::zbar_symbol_get_data(symbol)) : std::string();
}

} // namespace tw::test
