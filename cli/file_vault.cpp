/*
 * Keeps named secrets in memory and mirrors them to one sealed JSON file. The constructor derives
 * the key once, from the settings load() reads back or from a fresh salt, and that key then serves
 * for the object's life. invokeHost() answers reads from the map and follows a change with save(),
 * which seals the whole map again. load() and save() must agree on field names, encoding and
 * associated data, or a written vault cannot be reopened.
 */
#include "cli/file_vault.h"

#include "core/error.h"
#include "crypto/encoding.h"

#include <QFile>
#include <QSaveFile>

#include <sodium.h>

namespace tw::cli {

namespace {

// load() compares this before deriving a key, so another format is reported as unreadable, not as
// a wrong passphrase.
constexpr const char* kFormat = "tarnwell-vault/1";
constexpr const char* kAssociated = "tarnwell-vault/1"; // binds the box to this format

// crypto_pwhash takes no salt length and reads crypto_pwhash_SALTBYTES bytes, so the salt must
// have exactly that size. The same passphrase, salt and limits give the same key, which is why the
// salt and limits are stored in the file.
crypto::SecretBytes deriveKey(const crypto::SecretText& passphrase, const QByteArray& salt,
                              unsigned long long opsLimit, std::size_t memLimit) {
    crypto::SecretBytes key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
    if (crypto_pwhash(key.data(), static_cast<unsigned long long>(key.size()),
                      passphrase.str().data(), passphrase.str().size(),
                      reinterpret_cast<const unsigned char*>(salt.constData()), opsLimit, memLimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw Error("Mémoire insuffisante pour dériver la clé du coffre");
    }
    return key;
}

std::string unreadable(const QString& path) {
    return "Coffre illisible : " + path.toStdString();
}

} // namespace

KdfCost KdfCost::moderate() {
    return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

KdfCost KdfCost::minimal() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

FileVault::FileVault(QString path, const crypto::SecretText& passphrase, KdfCost newVaultCost)
    : m_path(std::move(path)) {
    // 1 means already initialised, so only a negative result is a failure. This has to precede
    // drawing the salt and deriving the key.
    if (sodium_init() < 0) {
        throw Error("libsodium indisponible");
    }
    QFile file(m_path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(unreadable(m_path));
        }
        load(file.readAll(), passphrase);
        m_exists = true;
        return;
    }
    m_salt = QByteArray(crypto_pwhash_SALTBYTES, '\0');
    randombytes_buf(m_salt.data(), static_cast<std::size_t>(m_salt.size()));
    m_opsLimit = newVaultCost.opsLimit;
    m_memLimit = newVaultCost.memLimit;
    // Derived now although nothing is written yet, so that save() never needs the passphrase.
    m_key = deriveKey(passphrase, m_salt, m_opsLimit, m_memLimit);
}

void FileVault::load(const QByteArray& file, const crypto::SecretText& passphrase) {
    Json sealed;
    QByteArray nonce;
    QByteArray box;
    try {
        sealed = json::parse(file.toStdString());
        if (sealed.at("format") != kFormat) {
            throw Error(unreadable(m_path));
        }
        m_salt = crypto::fromBase64(sealed.at("salt").get<std::string>());
        m_opsLimit = sealed.at("opslimit").get<unsigned long long>();
        m_memLimit = sealed.at("memlimit").get<std::size_t>();
        nonce = crypto::fromBase64(sealed.at("nonce").get<std::string>());
        box = crypto::fromBase64(sealed.at("box").get<std::string>());
    } catch (const std::exception&) {
        throw Error(unreadable(m_path));
    }
    // Limits far outside what this program writes are a damaged or hostile file.
    if (m_salt.size() != crypto_pwhash_SALTBYTES ||
        nonce.size() != crypto_aead_xchacha20poly1305_ietf_NPUBBYTES ||
        box.size() < static_cast<qsizetype>(crypto_aead_xchacha20poly1305_ietf_ABYTES) ||
        m_opsLimit < crypto_pwhash_OPSLIMIT_MIN || m_opsLimit > crypto_pwhash_OPSLIMIT_SENSITIVE ||
        m_memLimit < crypto_pwhash_MEMLIMIT_MIN || m_memLimit > crypto_pwhash_MEMLIMIT_SENSITIVE) {
        throw Error(unreadable(m_path));
    }
    // The checks above must come first: deriveKey() relies on the salt's size, the limits decide
    // the time and memory spent here, and the subtraction below would wrap around for a box
    // shorter than its tag.
    m_key = deriveKey(passphrase, m_salt, m_opsLimit, m_memLimit);
    crypto::SecretText plain;
    // The box is the plaintext plus a 16-byte tag: 116 bytes open to 100.
    plain.buffer().resize(static_cast<std::size_t>(box.size()) -
                          crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long plainSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.buffer().data()), &plainSize, nullptr,
            reinterpret_cast<const unsigned char*>(box.constData()),
            static_cast<unsigned long long>(box.size()),
            reinterpret_cast<const unsigned char*>(kAssociated), std::strlen(kAssociated),
            reinterpret_cast<const unsigned char*>(nonce.constData()), m_key.data()) != 0) {
        // The tag check cannot tell a wrong key from altered data, so a box or nonce changed on
        // disk ends here too.
        throw Error("Phrase de passe incorrecte pour ce profil");
    }
    plain.buffer().resize(static_cast<std::size_t>(plainSize));
    try {
        Json entries = json::parse(plain.str());
        for (auto& [name, value] : entries.items()) {
            // get_ref throws when a value is not a string, and one such entry makes the whole
            // vault unreadable.
            m_entries[name] = crypto::SecretText(std::move(value.get_ref<std::string&>()));
        }
        crypto::wipe(plain.buffer());
    } catch (const std::exception&) {
        throw Error(unreadable(m_path));
    }
}

void FileVault::save() {
    Json entries = Json::object();
    for (const auto& [name, value] : m_entries) {
        entries[name] = value.str();
    }
    crypto::SecretText plain(entries.dump());
    for (auto& [name, value] : entries.items()) {
        // The JSON object holds its own plain copies of the secrets; they are wiped once the
        // serialised text exists.
        crypto::wipe(value.get_ref<std::string&>());
    }
    // The key stays the same from one save to the next, so each needs a new nonce; 24 random bytes
    // make a repeat negligible.
    QByteArray nonce(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, '\0');
    randombytes_buf(nonce.data(), static_cast<std::size_t>(nonce.size()));
    QByteArray box(
        static_cast<qsizetype>(plain.str().size() + crypto_aead_xchacha20poly1305_ietf_ABYTES),
        '\0');
    unsigned long long boxSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(box.data()), &boxSize,
        reinterpret_cast<const unsigned char*>(plain.str().data()), plain.str().size(),
        reinterpret_cast<const unsigned char*>(kAssociated), std::strlen(kAssociated), nullptr,
        reinterpret_cast<const unsigned char*>(nonce.constData()), m_key.data());
    const Json sealed{{"format", kFormat},
                      {"kdf", "argon2id13"},
                      {"opslimit", m_opsLimit},
                      {"memlimit", m_memLimit},
                      {"salt", crypto::toBase64(m_salt)},
                      {"nonce", crypto::toBase64(nonce)},
                      {"box", crypto::toBase64(box)}};
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error("Impossible d'écrire le coffre : " + m_path.toStdString());
    }
    // Readable by its owner only, before a single byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = sealed.dump(2) + "\n";
    // QSaveFile remembers a failed write: commit() then returns false and the old file stays in
    // place.
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        throw Error("Impossible d'écrire le coffre : " + m_path.toStdString());
    }
    m_exists = true;
}

// The arguments are taken by value so that they live in the coroutine's frame, where nameOf can
// refer to them. Errors thrown here reach the caller when it awaits the task.
QCoro::Task<Json> FileVault::invokeHost(std::string command, Json args) {
    const auto nameOf = [&args]() {
        const auto name = args.find("name");
        if (name == args.end() || !name->is_string()) {
            throw Error("Nom de secret manquant");
        }
        return name->get<std::string>();
    };
    if (command == "secret_get") {
        const auto found = m_entries.find(nameOf());
        // An absent name gives null rather than an error, which keeps it distinct from a stored
        // empty string.
        co_return found == m_entries.end() ? Json() : Json(found->second.str());
    }
    if (command == "secret_set") {
        const auto value = args.find("value");
        if (value == args.end() || !value->is_string()) {
            throw Error("Valeur de secret manquante");
        }
        m_entries[nameOf()] = crypto::SecretText(std::move(value->get_ref<std::string&>()));
        save();
        co_return Json();
    }
    if (command == "secret_remove") {
        // Removing an absent name writes nothing, so it does not create the file of a new vault.
        if (m_entries.erase(nameOf()) != 0) {
            save();
        }
        co_return Json();
    }
    throw Error("Commande inconnue : " + command);
}

} // namespace tw::cli
