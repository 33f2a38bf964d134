/*
 * Takes the application's current font and replaces only its family, with the first preferred one
 * installed, keeping size and weight; it needs a running QGuiApplication.
 */
#include "host/program_font.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace tw::host {

QFont programFont() {
    QFont font = QGuiApplication::font();
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"Segoe UI Variable Text", "Segoe UI"}) {
        if (installed.contains(QLatin1String(family))) {
            font.setFamilies({QString::fromLatin1(family)});
            break;
        }
    }
    return font;
}

} // namespace tw::host
