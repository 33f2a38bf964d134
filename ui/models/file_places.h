#pragma once

// What the program's own file dialog needs from the file system: the usual
// folders, what a typed path names, and file sizes in French.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

namespace tw::ui {

class FilePlaces : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl home READ home CONSTANT)
    Q_PROPERTY(QUrl documents READ documents CONSTANT)
    Q_PROPERTY(QUrl downloads READ downloads CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QUrl home();
    // The desktop's documents and downloads folders, or the home folder where
    // the desktop names none.
    [[nodiscard]] static QUrl documents();
    [[nodiscard]] static QUrl downloads();

    // A path as a person types it ("~/Bureau", "/tmp", "rapports" from `base`),
    // as a local URL; empty for an empty text.
    Q_INVOKABLE [[nodiscard]] static QUrl fromTyped(const QString& typed, const QUrl& base);
    Q_INVOKABLE [[nodiscard]] static bool isFolder(const QUrl& url);
    Q_INVOKABLE [[nodiscard]] static bool isFile(const QUrl& url);
    // A symbolic link, whether or not what it names exists.
    Q_INVOKABLE [[nodiscard]] static bool isLink(const QUrl& url);
    // The local path shown to people, without "file://".
    Q_INVOKABLE [[nodiscard]] static QString pathOf(const QUrl& url);
    // The folder above, or the same URL at the root.
    Q_INVOKABLE [[nodiscard]] static QUrl parentOf(const QUrl& url);
    Q_INVOKABLE [[nodiscard]] static QUrl child(const QUrl& folder, const QString& name);
    Q_INVOKABLE [[nodiscard]] static QString fileNameOf(const QUrl& url);
    // "0 octet", "512 octets", "12 ko", "3,4 Mo", "1,2 Go".
    Q_INVOKABLE [[nodiscard]] static QString sizeText(qint64 bytes);
};

} // namespace tw::ui
