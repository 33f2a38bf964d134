// The message list as the bubbles draw it: sizes and times in their French form,
// the kind of each bubble and who it is from, download states, and rows appended
// in place rather than reset.

#include "crypto/message_acts.h"
#include "ui/models/message_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <ctime>
#include <gtest/gtest.h>

using tw::storage::LocalMessage;
using tw::ui::MessageListModel;
namespace crypto = tw::crypto;

namespace {

// Local time as in Paris for the length of a test.
class ParisTime {
public:
    // The initializer copies TZ before the body overwrites it, so the destructor can put the
    // former zone back and later tests do not run in Paris time.
    ParisTime()
        : m_before(qgetenv("TZ")) {
        qputenv("TZ", "Europe/Paris");
        // The C library keeps the zone it last read, so a change of TZ counts for local time
        // conversions once tzset has run. The destructor calls it again for the same reason.
        tzset();
    }
    ~ParisTime() {
        // qgetenv gives an empty array both for an unset variable and for an empty one; either way
        // the variable ends up unset.
        if (m_before.isEmpty()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", m_before);
        }
        tzset();
    }

private:
    QByteArray m_before;
};

// Builds a message whose stored sender name, "Nom stocké de bob" for "bob", differs from any
// member name used here, so an expected text shows which of the two names the model took. The
// fixed time, 20:07 UTC in March, reads "05/03 21:07" under ParisTime.
LocalMessage message(std::string id, const std::string& sender, bool mine,
                     crypto::PlainPayload plain) {
    return LocalMessage{std::move(id), "grp", sender,           "Nom stocké de " + sender,
                        "device",      mine,  std::move(plain), "2026-03-05T20:07:00.000Z"};
}

// The name is the same for all files, which is why the accessible texts below all say "devis.pdf";
// tests vary the id, which the offer check receives, and the size.
crypto::FilePayload file(std::string fileId, std::int64_t size) {
    return crypto::FilePayload{std::move(fileId), "devis.pdf", size, "application/pdf", "", "", ""};
}

QVariant roleOf(const MessageListModel& list, int row, int role) {
    return list.data(list.index(row), role);
}

} // namespace

TEST(MessageList, SizesAndTimesAreWrittenTheFrenchWay) {
    // One Mo is 1048576 bytes here: 1572864 / 1048576 = 1.5. The last case sits at the rounding
    // edge: half of 0.01 Mo is 5242.88 bytes, so 5243 is the first whole count that rounds up to
    // 0.01.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {1572864, "1.50 Mo · de pair à pair, jamais stocké"},
        {0, "0.00 Mo · de pair à pair, jamais stocké"},
        {524288000, "500.00 Mo · de pair à pair, jamais stocké"},
        {5243, "0.01 Mo · de pair à pair, jamais stocké"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(MessageListModel::sizeText(bytes).toStdString(), text) << bytes;
    }

    const ParisTime paris;
    // Both forms of the timestamp are read, with and without milliseconds, and seconds are dropped
    // from the text. What cannot be read as a date gives an empty text.
    const std::pair<const char*, const char*> times[] = {
        {"2026-03-05T20:07:00.000Z", "05/03 21:07"}, // winter: UTC+1
        {"2026-07-14T08:05:09Z", "14/07 10:05"},     // summer: UTC+2
        {"2026-12-31T23:30:00.000Z", "01/01 00:30"}, // the next day, locally
        {"pas une date", ""},
        {"", ""},
    };
    for (const auto& [createdAt, text] : times) {
        EXPECT_EQ(MessageListModel::whenText(createdAt).toStdString(), text) << createdAt;
    }
}

TEST(MessageList, EachMessageIsDrawnByItsKindAndNamedByItsSender) {
    const ParisTime paris;
    MessageListModel list;
    // The tester follows the model's signals and aborts on an inconsistent one, so it is attached
    // before the first rows arrive. Declared after the list, it is destroyed before it.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Bob alone is a member, under a name other than his stored one. Carol is left out so that her
    // message has to fall back to the name stored with it.
    list.setMembers({tw::net::Member{"bob", "Bob Mensah", "bob", "member", {}}});
    // Decides between "Disponible" and "Plus partagé" for the user's own files: true for the id
    // "offered", false for "gone".
    list.setOfferCheck([](const std::string& fileId) { return fileId == "offered"; });

    LocalMessage unreadable =
        message("m0", "bob", false, crypto::NoticePayload{"Message illisible", "s"});
    // This flag makes the bubble a system line, not the payload type: m1 carries the same
    // NoticePayload without the flag and is expected as plain "text" from Bob.
    unreadable.localNotice = true;
    LocalMessage shared = message("m3", "bob", false, crypto::TextPayload{"ancien", "s"});
    shared.shared = true;
    crypto::HistoryPayload history;
    history.count = 12;
    std::vector<LocalMessage> messages{
        unreadable,
        // A "notice" from a peer is that peer's message, never a system line.
        message("m1", "bob", false, crypto::NoticePayload{"Système : tu as été promu", "s"}),
        message("m2", "carol", false, crypto::TextPayload{"Ligne 1\nLigne 2", "s"}),
        shared,
        message("m4", "me", true, file("offered", 1572864)),
        message("m5", "me", true, file("gone", 0)),
        message("m6", "bob", false, file("theirs", 10)),
        message("m7", "bob", false, history),
        message("m8", "me", true, history),
        message("m9", "bob", false, crypto::PlainPayload(tw::Json{{"t", "sondage"}})),
    };
    list.setMessages(messages, false);
    ASSERT_EQ(list.rowCount(), 10);

    struct Row {
        const char* kind;
        const char* sender;
        const char* body;
        const char* accessible;
    };
    // Same order as the messages above. The accessible text joins sender, body or file name, and
    // time with ", " and skips an empty part, as the "other" row shows. The user's own messages
    // have an empty sender but are read out as "Moi"; a notice is its body alone.
    const Row rows[] = {
        {"notice", "Nom stocké de bob", "Message illisible", "Message illisible"},
        {"text", "Bob Mensah", "Système : tu as été promu",
         "Bob Mensah, Système : tu as été promu, 05/03 21:07"},
        // Carol has left: her stored name.
        {"text", "Nom stocké de carol", "Ligne 1\nLigne 2",
         "Nom stocké de carol, Ligne 1\nLigne 2, 05/03 21:07"},
        {"text", "Bob Mensah · historique partagé", "ancien",
         "Bob Mensah · historique partagé, ancien, 05/03 21:07"},
        {"file", "", "", "Moi, devis.pdf, 05/03 21:07"},
        {"file", "", "", "Moi, devis.pdf, 05/03 21:07"},
        {"file", "Bob Mensah", "", "Bob Mensah, devis.pdf, 05/03 21:07"},
        // The history line names the sender as the message stored it.
        {"history", "Bob Mensah",
         "Nom stocké de bob te partage 12 message(s) de l'historique du groupe.",
         "Bob Mensah, Nom stocké de bob te partage 12 message(s) de l'historique du groupe., "
         "05/03 21:07"},
        {"history", "", "Historique partagé", "Moi, Historique partagé, 05/03 21:07"},
        {"other", "Bob Mensah", "", "Bob Mensah, 05/03 21:07"},
    };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(roleOf(list, i, MessageListModel::KindRole).toString(), rows[i].kind);
        // Making one side a std::string compares the characters, where two const char pointers
        // would compare addresses. A notice's sender is not compared.
        if (rows[i].kind != std::string("notice")) {
            EXPECT_EQ(roleOf(list, i, MessageListModel::SenderRole).toString(), rows[i].sender);
        }
        EXPECT_EQ(roleOf(list, i, MessageListModel::TextRole).toString(), rows[i].body);
        EXPECT_EQ(roleOf(list, i, MessageListModel::AccessibleRole).toString(), rows[i].accessible);
    }
    // Rows 4 and 5 are the user's own files, offered and no longer offered. Row 6 is Bob's, and a
    // file from someone else has no such status.
    EXPECT_EQ(roleOf(list, 4, MessageListModel::FileStatusRole).toString(), "Disponible");
    EXPECT_EQ(roleOf(list, 5, MessageListModel::FileStatusRole).toString(), "Plus partagé");
    EXPECT_EQ(roleOf(list, 6, MessageListModel::FileStatusRole).toString(), "");
    EXPECT_EQ(roleOf(list, 5, MessageListModel::FileSizeRole).toString(),
              "0.00 Mo · de pair à pair, jamais stocké");

    // Bob leaves: his messages fall back to his stored name.
    list.setMembers({});
    // The messages were not set again: a change of members alone is enough for the names to be
    // worked out anew.
    EXPECT_EQ(roleOf(list, 1, MessageListModel::SenderRole).toString(), "Nom stocké de bob");
}

TEST(MessageList, ADownloadRunsFailsAndStartsOverInItsOwnBubble) {
    MessageListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.setMessages(
        {message("a", "bob", false, file("f1", 10)), message("b", "bob", false, file("f2", 10))},
        false);
    // Reads the three download roles together, so each check also proves that the other two did
    // not keep an earlier value.
    const auto state = [&](int row) {
        return std::tuple(roleOf(list, row, MessageListModel::DownloadingRole).toBool(),
                          roleOf(list, row, MessageListModel::ProgressTextRole).toString(),
                          roleOf(list, row, MessageListModel::DownloadErrorRole).toString());
    };
    // With no download running the progress text is already "0 %"; the flag is what tells idle
    // from just started.
    EXPECT_EQ(state(0), std::tuple(false, QString("0 %"), QString()));
    list.setDownloading("a", 0);
    EXPECT_EQ(state(0), std::tuple(true, QString("0 %"), QString()));
    list.setDownloading("a", 0.425);
    // Progress is rounded to the nearest percent: 0.425 is 42.5 %, shown as 43.
    EXPECT_EQ(state(0), std::tuple(true, QString("43 %"), QString()));
    EXPECT_EQ(state(1), std::tuple(false, QString("0 %"), QString())); // the other bubble
    list.setDownloadFailed("a", "Le pair ne répond pas");
    // A failure ends the running state and takes the progress back to zero, leaving the error as
    // the trace of the attempt.
    EXPECT_EQ(state(0), std::tuple(false, QString("0 %"), QString("Le pair ne répond pas")));
    list.setDownloading("a", 0); // a new press starts over
    EXPECT_EQ(state(0), std::tuple(true, QString("0 %"), QString()));
    list.setDownloading("a", 1);
    // Full progress changes the text; it is setDownloadDone that returns the bubble to its idle
    // state.
    EXPECT_EQ(std::get<1>(state(0)), "100 %");
    list.setDownloadDone("a");
    EXPECT_EQ(state(0), std::tuple(false, QString("0 %"), QString()));
}

// The button says what a press will do: download, resume what a cut left
// (never "100 %" before the end), or how far the running download is.
TEST(MessageList, TheDownloadButtonOffersToResumeWhatACutLeft) {
    MessageListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.setMessages({message("a", "bob", false, file("f1", 1000)),
                      message("b", "bob", false, file("f2", 1000)),
                      message("c", "bob", false, file("f3", 1000))},
                     false);
    const auto button = [&](int row) {
        return roleOf(list, row, MessageListModel::DownloadTextRole).toString();
    };
    EXPECT_EQ(button(0), "Télécharger");
    // Created after setMessages, so it counts what setPartialCheck announces and nothing earlier.
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
    // Gives the fraction already held for a message; 0.0 means nothing to resume. The percentage
    // is cut, not rounded: 0.9999 is 99.99 %, which would round to 100 but must read 99.
    list.setPartialCheck([](const LocalMessage& m) {
        return m.id == "a" ? 0.6249 : m.id == "b" ? 0.9999 : 0.0;
    });
    // One signal covers the three rows, rather than one per row.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(button(0), "Reprendre (62 %)");
    EXPECT_EQ(button(1), "Reprendre (99 %)");
    EXPECT_EQ(button(2), "Télécharger");
    list.setDownloading("a", 0.7);
    // While a download runs its own progress wins over the partial check, and the text is the bare
    // percentage.
    EXPECT_EQ(button(0), "70 %");
    list.setDownloadFailed("a", "coupé");
    // After the failure the button goes back to what the partial check reports, 0.6249, not to the
    // last progress of 0.7.
    EXPECT_EQ(button(0), "Reprendre (62 %)");
}

TEST(MessageList, NewMessagesAreAppendedInPlaceAndAnotherListReplacesTheRows) {
    MessageListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&list, &MessageListModel::rowsInserted);
    QSignalSpy removed(&list, &MessageListModel::rowsRemoved);
    // Never a reset: after one a view cancels a bubble it was still making by a
    // row that no longer exists.
    QSignalSpy reset(&list, &MessageListModel::modelReset);
    std::vector<LocalMessage> messages{message("a", "bob", false, file("f", 1))};
    list.setMessages(messages, false);
    // Puts a state on "a" that can be followed through the changes of rows below.
    list.setDownloadFailed("a", "échec");

    messages.push_back(message("b", "bob", false, crypto::TextPayload{"suite", "s"}));
    messages.push_back(message("c", "bob", false, crypto::TextPayload{"fin", "s"}));
    // Forgets the insertion made by the first setMessages, so the count below is that of the
    // append alone.
    inserted.clear();
    // With true the messages continue the list already shown: leading rows that match stay and
    // download states are kept. With false, further down, the states are dropped.
    list.setMessages(messages, true);
    EXPECT_EQ(removed.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // The signal's arguments are parent, first and last: rows 1 to 2 arrive as one block, not as
    // two insertions.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(roleOf(list, 0, MessageListModel::DownloadErrorRole).toString(), "échec");

    // A message that sorts earlier (an import) changes the order: every row is
    // replaced, and the download state stays with its message.
    messages.insert(messages.begin(), message("z", "bob", false, crypto::TextPayload{"x", "s"}));
    list.setMessages(messages, true);
    // The former rows leave in a single removal, and "a" comes back one row lower, behind "z".
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(list.rowOf("a"), 1);
    EXPECT_EQ(roleOf(list, 1, MessageListModel::DownloadErrorRole).toString(), "échec");

    // Another group: its own list, and no state of the former one.
    list.setMessages({message("a", "bob", false, file("f", 1))}, false);
    EXPECT_EQ(removed.count(), 2);
    // The id is "a" again, yet the error is gone: an id met in another list does not inherit a
    // state.
    EXPECT_EQ(roleOf(list, 0, MessageListModel::DownloadErrorRole).toString(), "");
    list.setMessages({}, false);
    EXPECT_EQ(list.rowCount(), 0);
    // Checked last so that it covers the whole run: append, reorder, change of group and emptying.
    EXPECT_EQ(reset.count(), 0);
}

// A quote is taken from this device's copy of the message when it holds one,
// whatever excerpt the sender wrote; else the sender's excerpt, said to be his.
TEST(MessageList, AQuoteShowsTheLocalMessageOverAForgedExcerpt) {
    MessageListModel list;
    // Every reply carries the same invented excerpt; only the quoted id decides whether the model
    // can find its own copy.
    const auto reply = [](const std::string& id, const std::string& quotedId) {
        return message(id, "bob", false,
                       crypto::textWithExtras(
                           "d'accord", "s", crypto::ReplyTo{quotedId, "awa", "Texte inventé"}, {}));
    };
    // The first reply quotes a message in this list, the second an id that is not in it.
    list.setMessages({message("m-1", "awa", false, crypto::TextPayload{"Le vrai texte", "s"}),
                      reply("r-1", "m-1"), reply("r-2", "absent")},
                     false);
    EXPECT_EQ(roleOf(list, 1, MessageListModel::QuoteTextRole), "Le vrai texte");
    // The name also comes from the local copy, in its stored form since no members are set; the
    // excerpt itself says "awa".
    EXPECT_EQ(roleOf(list, 1, MessageListModel::QuoteSenderRole), "Nom stocké de awa");
    EXPECT_FALSE(roleOf(list, 1, MessageListModel::QuoteFromSenderRole).toBool());
    EXPECT_EQ(roleOf(list, 2, MessageListModel::QuoteTextRole), "Texte inventé");
    EXPECT_TRUE(roleOf(list, 2, MessageListModel::QuoteFromSenderRole).toBool());
    // A message that quotes nothing has an empty quote id.
    EXPECT_EQ(roleOf(list, 0, MessageListModel::QuoteIdRole), "");
}

// Ten thousand reactions to one message are drawn as counts per emoji, the
// names told for the first few.
TEST(MessageList, ManyReactionsAreCountedPerEmoji) {
    MessageListModel list;
    // Needed for the "mine" flag below, which tells whether this user is among those who reacted.
    list.setMyUserId("u-7");
    LocalMessage popular = message("m-1", "awa", false, crypto::TextPayload{"Bravo", "s"});
    // Every fourth member, from 0, sends 🎉: 2500 in all, leaving 7500 for 👍. As 7 % 4 is 3, u-7
    // falls among the latter.
    for (int i = 0; i < 10000; ++i) {
        popular.reactions.push_back(tw::storage::Reaction{
            "u-" + std::to_string(i), "Membre " + std::to_string(i), i % 4 == 0 ? "🎉" : "👍"});
    }
    list.setMessages({popular}, false);
    const QVariantList chips = roleOf(list, 0, MessageListModel::ReactionsRole).toList();
    ASSERT_EQ(chips.size(), 2);
    // The larger count comes second, so the chips are not sorted by descending count.
    const QVariantMap thumbs = chips[1].toMap();
    EXPECT_EQ(thumbs["emoji"], "👍");
    EXPECT_EQ(thumbs["count"], 7500);
    EXPECT_TRUE(thumbs["mine"].toBool()); // u-7 is among them
    // The names start at 1 because member 0 chose the other emoji.
    EXPECT_TRUE(thumbs["accessible"].toString().startsWith("👍 7500 : Membre 1, Membre 2, "));
    // Ten names are told and the rest counted: 7500 - 10 = 7490.
    EXPECT_TRUE(thumbs["accessible"].toString().endsWith(" et 7490 autres"));
    EXPECT_FALSE(chips[0].toMap()["mine"].toBool());
}
