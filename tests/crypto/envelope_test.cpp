/*
 * Seals a payload for several devices, turns the envelope into the delivery that one device
 * receives, and opens it with that device's keys, with changes made in between. The error texts
 * expected here fix the order of the checks on opening: malformed input and separators in ids come
 * before the signature, then the wrapped key is opened, and last the content is parsed. One helper
 * builds deliveries with libsodium directly, to reach contents that sealEnvelope would not
 * produce. The last test opens a stored envelope, which ties the format to data made earlier.
 */
#include "core/error.h"
#include "crypto/encoding.h"
#include "crypto/envelope.h"
#include "crypto/local_seal.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sodium.h>
#include <vector>

using namespace tw::crypto;

namespace {

// Has an accented letter, so its UTF-8 form is longer than its count of characters; the size test
// below measures the written bytes.
const PlainPayload kHello = TextPayload{"Bonjour à tous", "2026-12-01T10:00:00.000Z"};

// GoogleTest builds a new fixture for each test, so all four key sets are fresh every time and
// nothing carries over between tests.
class EnvelopeTest : public ::testing::Test {
protected:
    Sender alice{"dev-alice", generateDeviceKeys()};
    DeviceKeys bob = generateDeviceKeys();
    DeviceKeys bobPhone = generateDeviceKeys();
    DeviceKeys carol = generateDeviceKeys();

    // Takes only the two public keys. The device id need not belong to the keys, which the
    // duplicate test uses to list one id with two different key sets.
    Recipient recipient(const std::string& deviceId, const DeviceKeys& keys) {
        return Recipient{deviceId, "user-" + deviceId, keys.signPk, keys.boxPk};
    }

    Envelope sealHello(const std::string& id = "msg-1") {
        return sealEnvelope(id, "group-1", alice,
                            {recipient("dev-bob", bob), recipient("dev-bob-phone", bobPhone)},
                            kHello);
    }

    // Picks out what one device gets. For a device that is not listed there is no wrapped key, and
    // openError then passes an empty string.
    static Delivery deliveryFor(const Envelope& envelope, const std::string& deviceId) {
        return Delivery::forDevice(envelope, deviceId, "user-alice", "2026-12-01T10:00:01.000Z");
    }

    // The EnvelopeError text that opening gives, or "" when it opens.
    static std::string openError(const Delivery& delivery, const DeviceKeys& me,
                                 const std::string& signPk) {
        // Catches EnvelopeError alone: any other exception leaves this helper and fails the test,
        // so malformed input cannot be mistaken for an envelope that was refused.
        try {
            (void)openEnvelope(delivery, delivery.wrappedKey.value_or(""), me, signPk);
            return "";
        } catch (const tw::EnvelopeError& e) {
            return e.what();
        }
    }
};

} // namespace

TEST_F(EnvelopeTest, OpensOnEveryListedDeviceAndNoOther) {
    const Envelope envelope = sealHello();
    EXPECT_EQ(envelope.keys.size(), 2u);
    EXPECT_EQ(openEnvelope(deliveryFor(envelope, "dev-bob"), *envelope.keys.find("dev-bob"), bob,
                           alice.keys.signPk),
              kHello);
    EXPECT_EQ(openEnvelope(deliveryFor(envelope, "dev-bob-phone"),
                           *envelope.keys.find("dev-bob-phone"), bobPhone, alice.keys.signPk),
              kHello);
    // Carol is not a recipient: no key for her, and Bob's key does not open for her.
    EXPECT_EQ(openError(deliveryFor(envelope, "dev-carol"), carol, alice.keys.signPk),
              kUnreadableKeyText);
    // The signature is right, so opening gets as far as the wrapped key, which Carol's private key
    // cannot open.
    EXPECT_EQ(openError(deliveryFor(envelope, "dev-bob"), carol, alice.keys.signPk),
              kUnreadableKeyText);
}

TEST_F(EnvelopeTest, HasDocumentedSizesAndFreshMaterialPerSeal) {
    const Envelope a = sealHello();
    const Envelope b = sealHello();
    // Lengths are of base64 text, 4 characters for every 3 bytes begun: a 24-byte nonce gives 32,
    // a 64-byte signature 88, and a wrapped key of 80 bytes (32 of key and 48 added by the sealed
    // box) gives 108.
    EXPECT_EQ(a.nonce.size(), 32u);
    EXPECT_EQ(a.signature.size(), 88u);
    EXPECT_EQ(a.keys.find("dev-bob")->size(), 108u);
    // The cipher adds a 16-byte tag and no padding, so the ciphertext follows the exact length of
    // the JSON text.
    EXPECT_EQ(fromBase64(a.ciphertext).size(),
              static_cast<qsizetype>(tw::json::dump(kHello.toJson()).size() + 16));
    // Id, group, sender and payload are the same in both, so these differences can only come from
    // fresh random values.
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.ciphertext, b.ciphertext);
    EXPECT_NE(a.signature, b.signature);
    EXPECT_NE(*a.keys.find("dev-bob"), *b.keys.find("dev-bob"));
    EXPECT_EQ(
        openEnvelope(deliveryFor(b, "dev-bob"), *b.keys.find("dev-bob"), bob, alice.keys.signPk),
        kHello);
}

TEST_F(EnvelopeTest, WithoutRecipientsIsCompleteAndVerifiable) {
    const Envelope envelope = sealEnvelope("m", "g", alice, {}, kHello);
    EXPECT_TRUE(envelope.keys.empty());
    // An empty JSON object, not null and not a missing key.
    EXPECT_EQ(envelope.toJson()["keys"], tw::Json::object());
    // Rebuilds the signed text from the envelope's own fields, in the order group, id, sender,
    // nonce, ciphertext, and checks it with libsodium alone. No recipient is needed for that,
    // because the wrapped keys are not part of it.
    const std::string input =
        envelopeSignatureInput(envelope.groupId, envelope.id, envelope.senderDeviceId,
                               envelope.nonce, envelope.ciphertext);
    const QByteArray signature = fromBase64(envelope.signature);
    const QByteArray signPk = fromBase64(alice.keys.signPk);
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                          reinterpret_cast<const unsigned char*>(input.data()),
                                          input.size(),
                                          reinterpret_cast<const unsigned char*>(signPk.data())),
              0);
}

TEST_F(EnvelopeTest, DuplicateRecipientKeepsLastEntryInFirstPlace) {
    // The id "dev-bob" comes first with Carol's keys and last with Bob's. The result has two
    // entries, "dev-bob" then "dev-x", and the key under "dev-bob" opens for Bob, so the later
    // keys replaced the earlier ones in place.
    const Envelope envelope = sealEnvelope(
        "m", "g", alice,
        {recipient("dev-bob", carol), recipient("dev-x", bobPhone), recipient("dev-bob", bob)},
        kHello);
    ASSERT_EQ(envelope.keys.size(), 2u);
    EXPECT_EQ(envelope.keys.entries()[0].first, "dev-bob");
    EXPECT_EQ(openEnvelope(deliveryFor(envelope, "dev-bob"), *envelope.keys.find("dev-bob"), bob,
                           alice.keys.signPk),
              kHello);
}

TEST_F(EnvelopeTest, AnyChangeToASignedFieldFailsTheSignatureFirst) {
    const Envelope envelope = sealHello();
    // Replacing a character by 'A', or by 'B' where it already is 'A', guarantees a real change
    // whatever the random text holds. The inserted space shows that the signature covers the
    // base64 text itself and not just the bytes it decodes to.
    const std::pair<const char*, std::function<void(Delivery&)>> tamperings[] = {
        {"groupId", [](Delivery& d) { d.groupId += "x"; }},
        {"id", [](Delivery& d) { d.id = "msg-2"; }},
        {"senderDeviceId", [](Delivery& d) { d.senderDeviceId = "dev-mallory"; }},
        {"nonce bytes", [](Delivery& d) { (*d.nonce)[0] = (*d.nonce)[0] == 'A' ? 'B' : 'A'; }},
        {"nonce text only", [](Delivery& d) { d.nonce->insert(4, " "); }},
        {"ciphertext",
         [](Delivery& d) { (*d.ciphertext)[5] = (*d.ciphertext)[5] == 'A' ? 'B' : 'A'; }},
        {"signature",
         [](Delivery& d) { (*d.signature)[10] = (*d.signature)[10] == 'A' ? 'B' : 'A'; }},
    };
    for (const auto& [field, tamper] : tamperings) {
        // A new delivery for each case, so that exactly one field differs from what was signed.
        Delivery delivery = deliveryFor(envelope, "dev-bob");
        tamper(delivery);
        EXPECT_EQ(openError(delivery, bob, alice.keys.signPk), kBadSignatureText) << field;
    }
    // The right envelope under another device's key fails the same way.
    EXPECT_EQ(openError(deliveryFor(envelope, "dev-bob"), bob, carol.signPk), kBadSignatureText);
}

TEST_F(EnvelopeTest, UnsignedFieldsDoNotMatterButTheWrappedKeyMust) {
    const Envelope envelope = sealHello();
    Delivery delivery = deliveryFor(envelope, "dev-bob");
    // Neither field goes into the signed text, so a reader cannot take them as vouched for by the
    // sender's signature.
    delivery.senderUserId = "someone-else";
    delivery.createdAt = "2000-01-01T00:00:00.000Z";
    EXPECT_EQ(openError(delivery, bob, alice.keys.signPk), "");

    // Absent, empty, valid base64 of only 3 bytes, and a real key wrapped for the other device:
    // all four end in the same text. The signature still holds in each case, as it does not cover
    // the wrapped key.
    for (const std::optional<std::string>& wrapped :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("AAAA"),
          std::optional(*envelope.keys.find("dev-bob-phone"))}) {
        delivery.wrappedKey = wrapped;
        EXPECT_EQ(openError(delivery, bob, alice.keys.signPk), kUnreadableKeyText);
    }
}

// Seals by hand a plaintext that no sender of this program would make, and
// signs it as `alice` would: what the reader does with it is then the question.
static Delivery sealedByHand(const Sender& alice, const DeviceKeys& to, const std::string& text) {
    // Sizes set by XChaCha20-Poly1305: a 32-byte key and a 24-byte nonce.
    unsigned char key[32];
    unsigned char nonce[24];
    randombytes_buf(key, sizeof key);
    randombytes_buf(nonce, sizeof nonce);
    // Must be built from the same ids as the delivery below, or decryption would fail before the
    // content is looked at. Mind the order: group then message here, message then group in the
    // delivery.
    const std::string ad = envelopeAssociatedData("g", "m", alice.deviceId);
    // Room for the text and the 16-byte tag that encryption appends.
    QByteArray ciphertext(static_cast<qsizetype>(text.size() + 16), '\0');
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(ciphertext.data()), &length,
        reinterpret_cast<const unsigned char*>(text.data()), text.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, key);

    // The signature and the wrapped key are still empty here. They are filled in afterwards
    // because the signature covers the base64 text of the nonce and ciphertext stored in this
    // object.
    Delivery delivery{
        "m", "g", alice.deviceId, toBase64(QByteArrayView(nonce, 24)), toBase64(ciphertext), {}, {},
        {},  {}};
    const std::string input =
        envelopeSignatureInput("g", "m", alice.deviceId, *delivery.nonce, *delivery.ciphertext);
    const QByteArray signSk = fromBase64(alice.keys.signSk);
    unsigned char signature[64];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(input.data()),
                         input.size(), reinterpret_cast<const unsigned char*>(signSk.data()));
    delivery.signature = toBase64(QByteArrayView(signature, 64));
    const QByteArray boxPk = fromBase64(to.boxPk);
    // A sealed box adds 48 bytes to the 32-byte key.
    unsigned char wrapped[80];
    crypto_box_seal(wrapped, key, 32, reinterpret_cast<const unsigned char*>(boxPk.data()));
    delivery.wrappedKey = toBase64(QByteArrayView(wrapped, 80));
    return delivery;
}

TEST_F(EnvelopeTest, ContentIsReturnedAsItCameUnlessItIsNotJson) {
    // Signature, key and decryption all succeed here, so the error comes from the content alone
    // and has its own text.
    EXPECT_EQ(openError(sealedByHand(alice, bob, "pas du json"), bob, alice.keys.signPk),
              kUnreadableMessageText);
    // Nested beyond what any payload needs: unreadable, never a crash.
    EXPECT_EQ(
        openError(sealedByHand(alice, bob, std::string(100'000, '[') + std::string(100'000, ']')),
                  bob, alice.keys.signPk),
        kUnreadableMessageText);
    // Any JSON value opens unchanged: a newer client's field, a wrong-typed field,
    // a value that is not even an object.
    for (const std::string text :
         {R"({"t":"text","text":"a","sentAt":"x","replyTo":"m-0"})",
          R"({"t":"text","text":5,"sentAt":"x"})", "[1,2]", R"("texte")"}) {
        const Delivery delivery = sealedByHand(alice, bob, text);
        const PlainPayload opened =
            openEnvelope(delivery, *delivery.wrappedKey, bob, alice.keys.signPk);
        // Compared as text, so the order of keys counts too: "t", "text", "sentAt", "replyTo" is
        // not alphabetical and must come back as it was.
        EXPECT_EQ(tw::json::dump(opened.toJson()), text);
    }
}

TEST_F(EnvelopeTest, IdsHoldingTheSeparatorAreNeverSealedNorOpened) {
    // "g|b" + "c" and "g" + "b|c" would sign the same binding text.
    EXPECT_THROW((void)sealEnvelope("c", "g|b", alice, {recipient("dev-bob", bob)}, kHello),
                 tw::EnvelopeError);
    // Refused even with no recipients, since the ids are signed in any case.
    EXPECT_THROW((void)sealEnvelope("b|c", "g", alice, {}, kHello), tw::EnvelopeError);
    EXPECT_THROW((void)sealEnvelope("c", "g", Sender{"d|1", alice.keys}, {}, kHello),
                 tw::EnvelopeError);
    // These changes also break the signature, so getting the separator text shows that the ids are
    // checked first.
    for (const auto& change : std::vector<std::function<void(Delivery&)>>{
             [](Delivery& d) { d.groupId = "group-1|x"; }, [](Delivery& d) { d.id += "|x"; },
             [](Delivery& d) { d.senderDeviceId += "|"; }}) {
        Delivery delivery = deliveryFor(sealHello(), "dev-bob");
        change(delivery);
        EXPECT_EQ(openError(delivery, bob, alice.keys.signPk), kSeparatorInIdText);
    }
}

TEST_F(EnvelopeTest, MalformedInputFailsBeforeVerificationWithAnotherError) {
    const Envelope envelope = sealHello();
    // The lengths lie just beside the right ones: 63 and 65 bytes for a signature of 64, and 31
    // for a signing key of 32.
    const std::pair<const char*, std::function<void(Delivery&, std::string&)>> cases[] = {
        {"no signature", [](Delivery& d, std::string&) { d.signature.reset(); }},
        {"no ciphertext", [](Delivery& d, std::string&) { d.ciphertext.reset(); }},
        {"short signature",
         [](Delivery& d, std::string&) { d.signature = toBase64(QByteArray(63, 'x')); }},
        {"long signature",
         [](Delivery& d, std::string&) { d.signature = toBase64(QByteArray(65, 'x')); }},
        {"short signing key",
         [](Delivery&, std::string& pk) { pk = toBase64(QByteArray(31, 'x')); }},
        {"empty signing key", [](Delivery&, std::string& pk) { pk.clear(); }},
    };
    // Only a tw::Error that is not an EnvelopeError passes. The EnvelopeError handler therefore
    // stands before the general one, and reports a failure.
    for (const auto& [name, change] : cases) {
        Delivery delivery = deliveryFor(envelope, "dev-bob");
        std::string signPk = alice.keys.signPk;
        change(delivery, signPk);
        try {
            (void)openEnvelope(delivery, *delivery.wrappedKey, bob, signPk);
            ADD_FAILURE() << name << ": opened";
        } catch (const tw::EnvelopeError& e) {
            ADD_FAILURE() << name << ": EnvelopeError " << e.what();
        } catch (const tw::Error& e) {
            EXPECT_STRNE(e.what(), "") << name;
        }
    }
}

TEST_F(EnvelopeTest, RepairsInvalidUtf8InsteadOfFailing) {
    // 0xC3 opens a two-byte UTF-8 sequence, but '!' cannot continue it. The lone byte comes back
    // as U+FFFD (EF BF BD), and the '!' after it is kept.
    const PlainPayload broken = TextPayload{std::string("caf\xC3", 4) + "!", "t"};
    const Envelope envelope = sealEnvelope("m", "g", alice, {recipient("dev-bob", bob)}, broken);
    const PlainPayload opened = openEnvelope(
        deliveryFor(envelope, "dev-bob"), *envelope.keys.find("dev-bob"), bob, alice.keys.signPk);
    // An assertion that stops the test, because the next line dereferences the result.
    ASSERT_TRUE(opened.as<TextPayload>());
    EXPECT_EQ(opened.as<TextPayload>()->text, "caf\xEF\xBF\xBD!");
}

// An envelope sealed once and committed: if the wire format or the binding
// strings ever change, this stops opening.
TEST(EnvelopeFixture, StoredEnvelopeKeepsOpening) {
    std::ifstream file(TW_TEST_DATA_DIR "/envelope_fixture.json");
    // Stops here when the file cannot be opened, before the parser is given a dead stream.
    ASSERT_TRUE(file.good());
    const tw::Json fixture = tw::Json::parse(file);
    const Delivery delivery = Delivery::fromJson(fixture.at("delivery"));
    const DeviceKeys me = DeviceKeys::fromJsonText(tw::json::dump(fixture.at("recipientKeys")));
    const PlainPayload opened = openEnvelope(delivery, *delivery.wrappedKey, me,
                                             fixture.at("senderSignPk").get<std::string>());
    // Equal values can still differ once written, as 1 and 1.0 do, so the written texts are
    // compared as well.
    EXPECT_EQ(opened.toJson(), fixture.at("plain"));
    EXPECT_EQ(tw::json::dump(opened.toJson()), tw::json::dump(fixture.at("plain")));
}
