// Renders ui/qml/logo.svg into the program's icon set: PNGs, the Windows .ico (the
// sizes 16–256 as 32-bit PNG images) and the macOS .icns.
//   make_icons <logo.svg> <output folder>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// Renders the logo at the asked size instead of scaling one bitmap, so small icons are drawn from
// the vectors too.
QByteArray png(QSvgRenderer& svg, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill, areas the logo leaves open would show
    // them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ico(QSvgRenderer& svg, const QList<int>& sizes) {
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint16(0) << quint16(1) << quint16(sizes.size());
    QList<QByteArray> images;
    // Image data starts after the 6-byte header and one 16-byte entry per size: with six sizes the
    // first image lies at 6 + 96 = 102.
    quint32 offset = 6 + 16 * sizes.size();
    for (int size : sizes) {
        images << png(svg, size);
        // Width and height have one byte each, so 256 does not fit and is written as 0, which the
        // format reads as 256.
        stream << quint8(size >= 256 ? 0 : size) << quint8(size >= 256 ? 0 : size) << quint8(0)
               << quint8(0) << quint16(1) << quint16(32) << quint32(images.last().size()) << offset;
        offset += images.last().size();
    }
    for (const QByteArray& image : images) {
        // Raw, because the << operator would put a length before the bytes and shift the offsets
        // written above.
        stream.writeRawData(image.constData(), static_cast<int>(image.size()));
    }
    return out;
}

QByteArray icns(QSvgRenderer& svg) {
    const QList<QPair<QByteArray, int>> entries = {
        {"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}};
    QByteArray body;
    for (const auto& [type, size] : entries) {
        const QByteArray image = png(svg, size);
        QByteArray header = type;
        // An entry's length includes its own 8 bytes of type and length. The format wants
        // big-endian numbers, which is QDataStream's default.
        QDataStream(&header, QIODevice::Append) << quint32(8 + image.size());
        body += header + image;
    }
    QByteArray out = "icns";
    QDataStream(&out, QIODevice::Append) << quint32(8 + body.size());
    return out + body;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons <logo.svg> <output folder>\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!svg.isValid() || !QDir().mkpath(out.path())) {
        return 1;
    }
    // The chain stops at the first file that cannot be written; files already written stay.
    const bool ok = write(out.filePath("32x32.png"), png(svg, 32)) &&
                    write(out.filePath("128x128.png"), png(svg, 128)) &&
                    write(out.filePath("128x128@2x.png"), png(svg, 256)) &&
                    write(out.filePath("icon.ico"), ico(svg, {16, 24, 32, 48, 64, 256})) &&
                    write(out.filePath("icon.icns"), icns(svg));
    return ok ? 0 : 1;
}
