// What the program's own file dialog reads from the file system and shows.

#include "ui/models/file_places.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tw::ui::FilePlaces;

// Checks static helpers that turn typed text, sizes and addresses into what the dialog needs; only
// the last test touches the disk. A relative entry lands inside the base folder, though the base
// has no trailing slash: "rapports" gives /srv/partage/rapports. Dots are resolved, so two steps
// up from /srv/partage reach /etc. Blank text gives an empty address, not the base.
TEST(FilePlaces, TypedPathsAreReadAsAPersonMeansThem) {
    const QUrl base = QUrl::fromLocalFile(QStringLiteral("/srv/partage"));
    const struct {
        const char* typed;
        QString path; // empty: no address at all
    } cases[] = {
        {"/tmp", "/tmp"},
        {"  /tmp/  ", "/tmp"},
        {"rapports", "/srv/partage/rapports"},
        {"../autre", "/srv/autre"},
        {"/srv/partage/../../etc", "/etc"},
        {"~", QDir::homePath()},
        {"~/Bureau", QDir::homePath() + "/Bureau"},
        {"file:///var/tmp", "/var/tmp"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        const QUrl url = FilePlaces::fromTyped(QString::fromUtf8(c.typed), base);
        EXPECT_EQ(url.toLocalFile(), c.path) << c.typed;
    }
}

// Units are multiples of 1024 with one decimal, a comma, and no ",0": 1536 / 1024 gives 1,5 and 12
// * 1024 gives 12. Zero takes the singular, as French requires.
TEST(FilePlaces, SizesInFrench) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 octet"},       {1, "1 octet"},      {512, "512 octets"},    {1536, "1,5 ko"},
        {12 * 1024, "12 ko"}, {3565158, "3,4 Mo"}, {1288490189, "1,2 Go"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FilePlaces::sizeText(bytes).toStdString(), text) << bytes;
    }
}

TEST(FilePlaces, FoldersFilesParentsAndNames) {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir(QStringLiteral("sous-dossier"));
    QFile file(folder.filePath(QStringLiteral("été.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QUrl root = QUrl::fromLocalFile(folder.path());
    const QUrl child = FilePlaces::child(root, QStringLiteral("sous-dossier"));
    EXPECT_TRUE(FilePlaces::isFolder(child));
    EXPECT_FALSE(FilePlaces::isFile(child));
    // Comparing whole addresses also requires that the parent come back without a trailing slash.
    EXPECT_EQ(FilePlaces::parentOf(child), root);
    const QUrl named = FilePlaces::child(root, QStringLiteral("été.txt"));
    EXPECT_TRUE(FilePlaces::isFile(named));
    EXPECT_EQ(FilePlaces::fileNameOf(named), QStringLiteral("été.txt"));
    // An address that is not local is no folder, whatever its path looks like.
    EXPECT_FALSE(FilePlaces::isFolder(QUrl(QStringLiteral("https://exemple.fr/dossier"))));
    // The root has no parent: it stays where it is.
    const QUrl top = QUrl::fromLocalFile(QStringLiteral("/"));
    EXPECT_EQ(FilePlaces::parentOf(top), top);
}
