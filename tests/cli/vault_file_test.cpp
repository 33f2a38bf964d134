// The command-line profile's vault file: entries survive a reopening, a wrong
// passphrase or a damaged file is refused without a byte changed, and the file
// is readable by its owner only.

#include "cli/arguments.h"
#include "cli/file_vault.h"
#include "common/run_task.h"
#include "core/error.h"
#include "storage/vault.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tw::cli::FileVault;

namespace {

// Passed where these tests create or reopen a vault with the right passphrase, to keep key
// derivation cheap. The constructions expected to throw omit it and take the constructor's
// default.
const tw::cli::KdfCost kFast = tw::cli::KdfCost::minimal();

// An unreadable file and an empty one both give an empty array, so comparisons on the result speak
// of bytes and not of existence.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(VaultFile, KeepsItsEntriesUnderThePassphraseOnly) {
    QTemporaryDir folder;
    const QString path = folder.filePath("vault.json");
    {
        // The inner block destroys the vault and its file object before the checks below, so what
        // they see comes from the disk and not from memory.
        auto file = std::make_shared<FileVault>(path, "phrase juste", kFast);
        EXPECT_FALSE(QFile::exists(path)); // nothing written before the first entry
        tw::storage::Vault vault(file);
        tw::test::run(vault.set("session", tw::crypto::SecretText("jeton-secret")));
        tw::test::run(vault.set("history-key", tw::crypto::SecretText("clé")));
        tw::test::run(vault.remove("history-key"));
    }
    // The comparison is exact: one extra group or other bit fails it. Qt reports the owner's
    // rights and the current user's separately, hence the two pairs of flags.
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QByteArray sealed = contentOf(path);
    EXPECT_FALSE(sealed.contains("jeton-secret"));

    tw::storage::Vault reopened(std::make_shared<FileVault>(path, "phrase juste", kFast));
    EXPECT_EQ(tw::test::run(reopened.get("session"))->str(), "jeton-secret");
    EXPECT_FALSE(tw::test::run(reopened.get("history-key")).has_value());

    // A try block rather than EXPECT_THROW because the message is checked too. FAIL() returns from
    // the test instead of throwing, so the handler can't swallow it.
    try {
        FileVault wrong(path, "phrase fausse");
        FAIL() << "a wrong passphrase opened the vault";
    } catch (const tw::Error& e) {
        EXPECT_STREQ(e.what(), "Phrase de passe incorrecte pour ce profil");
    }
    EXPECT_EQ(contentOf(path), sealed);
}

TEST(VaultFile, RefusesDamagedOrHostileFiles) {
    QTemporaryDir folder;
    const QString path = folder.filePath("vault.json");
    {
        tw::storage::Vault vault(std::make_shared<FileVault>(path, "phrase", kFast));
        tw::test::run(vault.set("session", tw::crypto::SecretText("jeton")));
    }
    const QByteArray good = contentOf(path);
    // Parses the good file afresh on every call, so a case differs from a valid vault by one field
    // and earlier changes don't add up.
    const auto withField = [&](const char* field, const tw::Json& value) {
        tw::Json json = tw::Json::parse(good.toStdString());
        json[field] = value;
        return QByteArray::fromStdString(json.dump());
    };
    const QByteArray cases[] = {
        "",
        "pas du JSON",
        "{}",
        withField("format", "autre/1"),
        withField("box", "AAAA"),
        withField("salt", "AAAA"),
        // A cost far beyond what this program writes would hang or exhaust the machine.
        withField("memlimit", 1ULL << 40),
        withField("opslimit", 0),
    };
    for (const QByteArray& content : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        // The passphrase is the one the vault was made with, so a refusal here is due to the
        // content. The file was closed first, which flushes the written bytes before they are read
        // back.
        EXPECT_THROW(FileVault(path, "phrase"), tw::Error) << content.toStdString();
        EXPECT_EQ(contentOf(path), content);
    }
}

TEST(CliArguments, SplitGlobalOptionsCommandAndItsArguments) {
    // The "--" ends option parsing and isn't kept itself: the positionals are "Salle commune" and
    // "-1 degré", the second of which would otherwise look like an option.
    const auto parsed = tw::cli::parseArguments(
        {"tarnwell-cli", "--profile", "p", "send", "Salle commune", "--", "-1 degré"});
    EXPECT_EQ(parsed.command, "send");
    EXPECT_EQ(parsed.option("--profile"), "p");
    ASSERT_EQ(parsed.positional.size(), 2u);
    EXPECT_EQ(parsed.positional[1], "-1 degré");

    EXPECT_THROW((void)tw::cli::parseArguments({"tarnwell-cli", "history", "g", "--limit"}),
                 tw::Error);
    EXPECT_THROW((void)tw::cli::parseArguments({"tarnwell-cli", "--frobnicate"}), tw::Error);
    EXPECT_EQ(tw::cli::positiveNumber("20", "--limit"), 20);
    // Beyond zero and negatives, "2x" checks that a valid prefix isn't enough, and the
    // twenty-digit number exceeds what 64 bits can hold.
    for (const char* bad : {"0", "-3", "2x", "", "99999999999999999999"}) {
        EXPECT_THROW((void)tw::cli::positiveNumber(bad, "--limit"), tw::Error) << bad;
    }
}

} // namespace
