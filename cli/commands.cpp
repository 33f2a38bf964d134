/*
 * Runs one parsed command against a profile and prints its results as JSON lines. runCommand signs
 * in for register and login, resumes the stored session for the other commands, then handles the
 * command in its own branch or hands it to a coroutine above. Groups, members and messages named
 * by the user are looked up first, and an Error ends the command when the lookup fails or is
 * ambiguous. The serving and listening commands last until Interruption emits its signal, which
 * listen's own handlers and timer also do. Positional arguments are read by index, so their number
 * must have been checked against commandTable before runCommand starts.
 */
#include "cli/commands.h"

#include "cli/terminal.h"
#include "core/error.h"
#include "core/time_stamp.h"
#include "crypto/fingerprint.h"
#include "crypto/message_acts.h"
#include "net/identifiers.h"
#include "p2p/sharing.h"
#include "p2p/transfer_protocol.h"
#include "storage/act_rules.h"

#include <QCoro/QCoroSignal>
#include <QScopeGuard>
#include <QTimer>

#include <iostream>
#include <iterator>
#include <map>

namespace tw::cli {

namespace {

// Puts a fetched document at the path given on the command line, whole or not at all.
class PathSaver final : public p2p::DocumentSaver {
public:
    explicit PathSaver(QString path)
        : m_path(std::move(path)) {}
    // Only the first argument is used: the destination was fixed at construction, so the document
    // lands at the path the user typed. Nothing is awaited here, but the co_return makes this a
    // coroutine, and an exception from the saving reaches whoever awaits the task.
    QCoro::Task<void> save(QString checked, QString, QString) override {
        p2p::saveDocumentFile(checked, m_path);
        co_return;
    }

private:
    QString m_path;
};

// Downloads never reach this saver: it is for the commands that only offer.
class NoSaver final : public p2p::DocumentSaver {
public:
    QCoro::Task<void> save(QString, QString, QString) override { co_return; }
};

// Puts the event's name and its fields in one flat object: "shared" with count 3 and userId "u1"
// gives event, count and userId side by side. The fields are assigned after the name, so a field
// called "event" would replace it. `fields` is taken by value, which is why its values can be
// moved out.
Json eventLine(const char* event, Json fields = Json::object()) {
    Json line{{"event", event}};
    for (auto& [key, value] : fields.items()) {
        line[key] = std::move(value);
    }
    return line;
}

// Every pinning warning, whatever the command, as an event line.
std::function<void()> printWarnings(net::ServerClient& client) {
    return client.on([](const net::ClientEvent& event) {
        if (const auto* warning = std::get_if<net::WarningEvent>(&event)) {
            printLine(eventLine("warning", Json{{"message", warning->message}}));
        }
    });
}

// The group named by id, or by a name no other of the user's groups has.
// The group named or identified by `wanted` in the overview.
net::Group findGroup(const net::Home& home, const std::string& wanted) {
    // Name matches are collected instead of returned, because a later group may have the same name
    // or have `wanted` as its id. An id match returns at once and so wins over names found before
    // it.
    std::vector<net::Group> byName;
    for (const net::Community& community : home.communities) {
        for (const net::Group& group : community.groups) {
            if (group.id == wanted) {
                return group;
            }
            // Ids must match exactly, names in any case. The comparison goes through QString so
            // that accented letters fold too: "équipe" finds "Équipe".
            if (QString::fromStdString(group.name)
                    .compare(QString::fromStdString(wanted), Qt::CaseInsensitive) == 0) {
                byName.push_back(group);
            }
        }
    }
    // With groups "Projet" and "projet", asking for "PROJET" finds two and ends here. Picking the
    // first would send messages to a group the user may not have meant.
    if (byName.size() > 1) {
        throw Error("Nom de groupe ambigu : « " + wanted + " » (" + std::to_string(byName.size()) +
                    " groupes) ; donne son identifiant");
    }
    if (byName.empty()) {
        throw Error("Groupe introuvable : « " + wanted + " »");
    }
    return byName.front();
}

// `wanted` is taken by value so that the coroutine's frame has its own copy while home() is
// awaited; `client` is only borrowed and must outlive the task.
QCoro::Task<net::Group> resolveGroup(net::ServerClient& client, std::string wanted) {
    co_return findGroup(co_await client.home(), wanted);
}

// A member of the group by id, user name ("@" optional) or a display name no other member has.
QCoro::Task<net::Member> resolveMember(net::ServerClient& client, std::string groupId,
                                       std::string wanted) {
    const std::vector<net::Member> members = co_await client.groupMembers(groupId, true);
    // The "@" is dropped for the user name alone. "@lea" finds the user name "lea", while ids and
    // display names are compared with the text as typed. Unlike group names, all three are
    // case-sensitive.
    const std::string handle = !wanted.empty() && wanted[0] == '@' ? wanted.substr(1) : wanted;
    std::vector<net::Member> byName;
    for (const net::Member& member : members) {
        // An id or user name settles the search at once, even when a display name matched earlier.
        // Display names count only after the whole list has been read without such a match.
        if (member.userId == wanted || member.username == handle) {
            co_return member;
        }
        if (member.displayName == wanted) {
            byName.push_back(member);
        }
    }
    if (byName.size() != 1) {
        throw Error(byName.empty() ? "Membre introuvable : « " + wanted + " »"
                                   : "Nom de membre ambigu : « " + wanted + " »");
    }
    co_return byName.front();
}

// The message of the group as this device holds it, of that type when one is named.
QCoro::Task<storage::LocalMessage> findMessage(Profile& profile, std::string groupId,
                                               std::string messageId,
                                               std::optional<std::string> type = std::nullopt) {
    // The sync comes before the local messages are read, so that one still waiting in the inbox
    // can be found by its id.
    co_await profile.sync();
    const std::vector<storage::LocalMessage> messages = co_await profile.client().messages(groupId);
    for (const storage::LocalMessage& message : messages) {
        if (message.id == messageId) {
            // The id has matched, so a wrong type is reported as such and not as a missing
            // message. The wording knows two types, "file" and "history", which are those the
            // callers pass; a third would get the text for a shared history and needs its own.
            if (type && message.plain.type() != *type) {
                throw Error("Le message " + messageId + " n'annonce pas de " +
                            (*type == "file" ? "document" : "partage d'historique"));
            }
            co_return message;
        }
    }
    throw Error("Message introuvable dans l'historique local : " + messageId);
}

QCoro::Task<std::vector<std::string>> mentionedIds(net::ServerClient& client, std::string groupId,
                                                   std::vector<std::string> wanted) {
    std::vector<std::string> ids;
    for (const std::string& name : wanted) {
        // One name that matches nobody, or several members, throws out of the whole loop. Callers
        // await this before they send, so a message never leaves with part of its mentions.
        const net::Member member = co_await resolveMember(client, groupId, name);
        // The same member may be named twice in different ways: "--mention lea --mention @lea"
        // gives one id. The order of first naming is kept.
        if (std::find(ids.begin(), ids.end(), member.userId) == ids.end()) {
            ids.push_back(member.userId);
        }
    }
    co_return ids;
}

// reply, edit, delete and react: checked here as every receiving device checks
// them, so that nothing is sent that would only show as an ordinary text.
QCoro::Task<int> actOnMessage(Profile& profile, const Arguments& arguments) {
    net::ServerClient& client = profile.client();
    const std::string& command = arguments.command;
    const std::vector<std::string>& args = arguments.positional;
    const net::Group group = co_await resolveGroup(client, args[0]);
    const storage::LocalMessage target = co_await findMessage(profile, group.id, args[1]);
    // This holds for all four commands: a deleted message can't be quoted or reacted to either.
    if (target.deleted) {
        throw Error("Ce message a été supprimé par son auteur");
    }
    const std::string now = nowIsoTime();
    std::optional<crypto::PlainPayload> plain;
    if (command == "reply") {
        if (QString::fromStdString(args[2]).trimmed().isEmpty()) {
            throw Error("Message vide : rien n'est envoyé");
        }
        // The target may be something other than text, such as an announced document. `quoted` is
        // then empty and the reply carries an empty excerpt, but still the id and the sender of
        // the message it answers.
        const auto quoted = target.plain.as<crypto::TextPayload>();
        const crypto::ReplyTo replyTo{target.id, target.senderUserId,
                                      crypto::excerptOf(quoted ? quoted->text : std::string())};
        plain = crypto::textWithExtras(
            args[2], now, replyTo,
            co_await mentionedIds(client, group.id, arguments.all("--mention")));
    } else if (command == "react") {
        // Counted in graphemes because one visible emoji may be made of several code points, for
        // example with a skin tone.
        if (!crypto::isOneGrapheme(args[2])) {
            throw Error("Une réaction est un seul emoji");
        }
        plain = crypto::reactionPayload(target.id, args[2], now, arguments.has("--remove"));
    } else {
        const QDateTime sentAt = parseIsoTime(target.createdAt);
        // Only edit and delete come here; reply and react took their branches above and so work on
        // other members' messages and on old ones. The validity test is needed before the
        // subtraction: msecsTo gives 0 for an invalid date, and a time that could not be read
        // would pass for a message sent just now.
        if (!target.mine || !sentAt.isValid() ||
            sentAt.msecsTo(QDateTime::currentDateTimeUtc()) > storage::kActWindowMs) {
            throw Error("Seuls ses propres messages de moins de 24 heures peuvent être modifiés "
                        "ou supprimés");
        }
        if (command == "edit") {
            // Only edit asks for a text message; delete takes any type.
            if (target.plain.type() != "text") {
                throw Error("Seul un message texte peut être modifié");
            }
            if (QString::fromStdString(args[2]).trimmed().isEmpty()) {
                throw Error("Message vide : rien n'est envoyé");
            }
            // The new text replaces the old one, but the mentions are those the message already
            // has: edit reads no --mention, and passing none here would drop them.
            plain = crypto::editPayload(target.id, args[2], now,
                                        crypto::readExtras(target.plain).mentions);
        } else {
            plain = crypto::deletePayload(target.id, now);
        }
    }
    const net::SendOptions toTheGroup;
    // `plain` is set at this point, since each branch above either assigns it or throws.
    const storage::LocalMessage sent = co_await client.send(group.id, *plain, toTheGroup);
    printLine(sent.toJson());
    co_return 0;
}

// One line per member, with the devices nested in it. The fingerprint is computed here from the
// device's signing key. Both `members` and `fingerprints` print this same line.
Json memberLine(const net::Member& member) {
    Json devices = Json::array();
    for (const net::MemberDevice& device : member.devices) {
        devices.push_back(Json{{"deviceId", device.deviceId},
                               {"name", device.name},
                               {"fingerprint", crypto::fingerprint(device.signPk)}});
    }
    return Json{{"userId", member.userId},
                {"username", member.username},
                {"displayName", member.displayName},
                {"role", member.role},
                {"devices", std::move(devices)}};
}

std::string textFrom(const Arguments& arguments) {
    // Position 0 is the group, position 1 the text. An empty text given as an argument still
    // counts as given, so standard input is not read for it.
    if (arguments.positional.size() > 1) {
        return arguments.positional[1];
    }
    // Reads until end of input, so at a terminal the command waits for the user to close it. The
    // extra parentheses keep the compiler from taking this line for a function declaration.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // Piped text commonly ends in a line break that is not part of the message: "Bonjour\r\n"
    // becomes "Bonjour". Breaks inside the text stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Stays until the user interrupts; meanwhile prints every request of an offer
// this profile serves.
QCoro::Task<int> serveUntilInterrupted(Profile& profile, Interruption& interruption) {
    p2p::PeerTransfer& transfer = profile.transfer();
    // This handler only reports; it answers nothing itself. It is removed after the wait, so that
    // no line is printed once serving has ended.
    const auto remove = profile.client().on([&transfer](const net::ClientEvent& event) {
        const auto* signal = std::get_if<net::SignalEvent>(&event);
        // Another member's device wrote the payload: any shape may come.
        if (!signal || !signal->payload.is_object() ||
            signal->payload.value("kind", Json()) != "request") {
            return;
        }
        const Json id = signal->payload.value("id", Json());
        // The id is checked to be a string before it is read as one, and requests for offers this
        // profile does not hold are passed over in silence.
        if (id.is_string() && transfer.hasOffer(id.get<std::string>())) {
            Json line{{"id", id},
                      {"fromUserId", signal->fromUserId},
                      {"fromDeviceId", signal->fromDeviceId}};
            // A download that resumes asks for the rest only. A request from 4096 prints "from":
            // 4096, while one from the start has no such field.
            if (const std::uint64_t from = p2p::requestedFrom(signal->payload); from > 0) {
                line["from"] = from;
            }
            printLine(eventLine("request", std::move(line)));
        }
    });
    co_await qCoro(&interruption, &Interruption::interrupted);
    remove();
    co_return 0;
}

// `offer GROUPE FICHIER`: offers a document (kept in the profile for a later
// `offer --keep`) and serves it; `--keep` serves every kept one too.
QCoro::Task<int> offer(Profile& profile, const Arguments& arguments, Interruption& interruption) {
    const bool keep = arguments.has("--keep");
    // The table allows zero to two arguments, but one is never right: a group needs its file. So
    // either both are given, or neither with --keep, which then serves the kept documents alone.
    if (arguments.positional.size() != 2 && !(keep && arguments.positional.empty())) {
        throw Error("offer attend GROUPE FICHIER, ou --keep");
    }
    net::ServerClient& client = profile.client();
    std::optional<net::Group> group;
    if (!arguments.positional.empty()) {
        // Looked up before Ctrl+C is taken over and the channel connected, so that a wrong group
        // name fails early with nothing to undo.
        group = co_await resolveGroup(client, arguments.positional[0]);
    }
    interruption.takeOver(); // from now on Ctrl+C ends the serving cleanly
    client.connectChannel(); // requests come through the realtime channel
    p2p::PeerTransfer& transfer = profile.transfer();
    if (keep) {
        // Done before the new document is offered, so the "kept" line counts earlier offers and
        // not the one this command adds.
        const std::size_t restored = co_await transfer.restoreKeptOffers();
        printLine(eventLine(
            "kept", Json{{"offers", restored}, {"served", transfer.servedDocumentCount()}}));
    }
    if (group) {
        // `sharing` ends with this block, while the serving goes on below: it works through
        // profile.transfer(), the same transfer that is handed over here and that outlives the
        // block.
        p2p::Sharing sharing(client, transfer, std::make_shared<NoSaver>());
        QString file = QString::fromStdString(arguments.positional[1]);
        const storage::LocalMessage announced = co_await sharing.offerDocument(group->id, file);
        printLine(eventLine("offered", Json{{"message", announced.toJson()}}));
    }
    co_return co_await serveUntilInterrupted(profile, interruption);
}

QCoro::Task<int> listen(Profile& profile, const Arguments& arguments, Interruption& interruption) {
    const auto count = arguments.option("--count");
    const auto timeout = arguments.option("--timeout");
    // 0 stands for no limit. It can't be confused with a typed value, as positiveNumber refuses
    // anything under 1.
    const long long wanted = count ? positiveNumber(*count, "--count") : 0;
    long long received = 0;
    interruption.takeOver();
    QTimer limit;
    limit.setSingleShot(true);
    // Every way of ending goes through the same `interrupted` signal, which carries no reason.
    // This flag, `stoppedBy` and `timedOut` record it for the checks after the wait; when none is
    // set, the user interrupted or the count was reached.
    bool loggedOut = false;
    std::string stoppedBy;
    // Messages are announced before their batch is acknowledged: the command ends
    // once that is done, or the next run would get the same messages again.
    const auto endOnceAcknowledged = [&] {
        // Called after each batch and again when the receives settle, because either may come
        // last. The count is a minimum: with --count 2 and a first batch of three messages, all
        // three are printed before the command ends.
        if (wanted > 0 && received >= wanted && profile.client().receivesInFlight() == 0) {
            Q_EMIT interruption.interrupted();
        }
    };
    const QMetaObject::Connection settled = QObject::connect(
        &profile.client(), &net::ServerClient::receivesSettled, &interruption, endOnceAcknowledged);
    const auto remove = profile.client().on([&](const net::ClientEvent& event) {
        if (const auto* messages = std::get_if<net::MessagesEvent>(&event)) {
            for (const storage::LocalMessage& message : messages->messages) {
                printLine(eventLine("message", Json{{"message", message.toListedJson()}}));
                ++received;
            }
            // An edit, a deletion or a reaction: the message as it now stands.
            for (const storage::LocalMessage& message : messages->changed) {
                // Changes count towards --count like new messages do, so a single reaction is
                // enough to end `listen --count 1`.
                printLine(eventLine("changed-message", Json{{"message", message.toListedJson()}}));
                ++received;
            }
            endOnceAcknowledged();
        } else if (const auto* changed = std::get_if<net::ChangedEvent>(&event)) {
            Json fields{{"scope", changed->scope}};
            if (changed->groupId) {
                fields["groupId"] = *changed->groupId;
            }
            printLine(eventLine("changed", std::move(fields)));
        } else if (const auto* connection = std::get_if<net::ConnectionEvent>(&event)) {
            printLine(eventLine("connection", Json{{"state", connection->state}}));
            if (!connection->problem.empty()) {
                printLine(eventLine("warning", Json{{"message", connection->problem}}));
            }
            // Waiting would not mend it (a proxy's identification refused): said and ended.
            if (connection->lasting) {
                stoppedBy = connection->problem;
                Q_EMIT interruption.interrupted();
            }
        } else if (std::holds_alternative<net::LogoutEvent>(event)) {
            printLine(eventLine("logout"));
            loggedOut = true;
            Q_EMIT interruption.interrupted();
        }
    });
    bool timedOut = false;
    if (timeout) {
        // Seconds on the command line, milliseconds for the timer: "30" gives 30000. Without
        // --timeout the timer is never started and sets no limit.
        limit.setInterval(static_cast<int>(positiveNumber(*timeout, "--timeout") * 1000));
        QObject::connect(&limit, &QTimer::timeout, &interruption, [&] {
            timedOut = true;
            Q_EMIT interruption.interrupted();
        });
        limit.start();
    }
    // Connected only now, when the handlers and the timer are in place, so that the first events
    // find someone to print them.
    profile.client().connectChannel(); // the inbox is drained first, at "ready"
    co_await qCoro(&interruption, &Interruption::interrupted);
    // Both handlers hold references to this function's variables and must be gone before it
    // returns. Removing them before the channel is closed also means that nothing the closing sets
    // off is printed or counted.
    QObject::disconnect(settled);
    remove();
    profile.client().disconnectChannel();
    // When several reasons came together, the end of the session is reported first, then a lasting
    // connection problem, then the timeout.
    if (loggedOut) {
        throw Error("Session terminée par le serveur");
    }
    if (!stoppedBy.empty()) {
        throw Error(stoppedBy);
    }
    // Running out of time is an error only when a count was asked for and missed. --timeout 10
    // alone returns 0, while --count 3 --timeout 10 with two messages received fails and says 2
    // out of 3.
    if (timedOut && wanted > 0 && received < wanted) {
        throw Error("Délai dépassé : " + std::to_string(received) + " message(s) reçu(s) sur " +
                    std::to_string(wanted));
    }
    co_return 0;
}

QCoro::Task<int> fetch(Profile& profile, const Arguments& arguments) {
    const auto out = arguments.option("--out");
    // --out is written as an option but is required. The test comes before the first request, so a
    // forgotten path costs no lookup or download.
    if (!out) {
        throw Error("fetch attend --out CHEMIN");
    }
    const net::Group group = co_await resolveGroup(profile.client(), arguments.positional[0]);
    storage::LocalMessage message =
        co_await findMessage(profile, group.id, arguments.positional[1], "file");
    auto saver = std::make_shared<PathSaver>(QString::fromStdString(*out));
    p2p::Sharing sharing(profile.client(), profile.transfer(), saver);
    // On a terminal one line counts up in place; for a script, a line per step.
    const bool terminal = stderrIsTerminal();
    // Starts at a value no percentage has, so that the first call with 0 is shown and not taken
    // for a repeat.
    int lastShown = -1;
    p2p::PeerTransfer::Progress progress = [&lastShown, terminal](double value) {
        // Cut down to whole percents: 0.452 and 0.458 both give 45, and the second prints nothing.
        // However often progress is reported, a rising download writes about a hundred steps at
        // most.
        const int percent = static_cast<int>(value * 100);
        if (percent != lastShown) {
            lastShown = percent;
            std::fprintf(stderr, terminal ? "\rTéléchargement : %d %%" : "%d %%\n", percent);
            std::fflush(stderr);
        }
    };
    // Ctrl+C before the end stops the program at once: the document is put at
    // --out only once whole and checked; what came is kept in the profile's
    // partial file, and the next run asks only for the rest.
    const std::string id = message.id;
    // The message and this copy of the group's id are moved into the download below. The message's
    // id was copied beforehand because the final line still needs it.
    std::string groupId = group.id;
    // How the bytes came, for whoever runs the network: straight or through the relay.
    QString path;
    const QMetaObject::Connection pathNoted =
        QObject::connect(&profile.transfer(), &p2p::PeerTransfer::fetchFinished,
                         [&path](const QString&, const QString& taken) { path = taken; });
    // The transfer belongs to the profile and outlives this function, while the slot writes to the
    // local `path`. The guard disconnects it also when the download throws.
    const auto stopNoting = qScopeGuard([&pathNoted] { QObject::disconnect(pathNoted); });
    progress(0); // under way: the offering device is being asked
    co_await sharing.downloadDocument(std::move(message), std::move(groupId), std::move(progress));
    if (terminal) {
        std::fputs("\n", stderr);
    }
    Json line{{"saved", *out}, {"messageId", id}};
    // The field is left out when no path was noted, instead of being printed empty.
    if (!path.isEmpty()) {
        line["path"] = path.toStdString();
    }
    printLine(line);
    co_return 0;
}

// One found message: where and when, who, and the excerpt with its matches
// given as ranges of characters.
Json searchLine(const storage::SearchHit& hit, const std::string& groupName) {
    const QString excerpt = QString::fromStdString(hit.excerpt);
    // Turns a byte offset into the UTF-8 excerpt into a number of characters, by decoding what
    // lies before it. In "été à Paris" the mark for "Paris" runs from byte 9 to 14, which becomes
    // 6 to 11. UCS-4 is used because QString's own size counts an emoji outside the basic plane as
    // two. An offset must fall between characters, or the cut one would be decoded as a
    // replacement character.
    const auto characters = [&hit](std::uint32_t bytes) {
        return QString::fromUtf8(hit.excerpt.data(), bytes).toUcs4().size();
    };
    Json marks = Json::array();
    for (const storage::TextRange& mark : hit.marks) {
        marks.push_back(Json::array({characters(mark.begin), characters(mark.end)}));
    }
    return Json{{"id", hit.message.id},     {"groupId", hit.message.groupId},
                {"group", groupName},       {"sender", hit.message.senderName},
                {"mine", hit.message.mine}, {"createdAt", hit.message.createdAt},
                {"excerpt", hit.excerpt},   {"marks", std::move(marks)}};
}

QCoro::Task<int> search(Profile& profile, const Arguments& arguments) {
    net::ServerClient& client = profile.client();
    // 50 hits unless --limit says otherwise. The list of groups starts empty and is filled below.
    storage::HistorySearch wanted{arguments.positional[0], {}, 50, {}};
    if (const auto limit = arguments.option("--limit")) {
        wanted.limit = static_cast<std::size_t>(positiveNumber(*limit, "--limit"));
    }
    // Tested before any request is made, so that text without anything to search for fails at
    // once.
    if (storage::SearchQuery(wanted.text).empty()) {
        throw Error("Recherche vide : donne au moins une lettre ou un chiffre");
    }
    // Only the groups the user is in now; a group left keeps its history on the
    // device but is no longer searched.
    const net::Home home = co_await client.home();
    // Serves twice: its keys are the groups to search when --group is absent, and its values label
    // the hits.
    std::map<std::string, std::string> names;
    for (const net::Community& community : home.communities) {
        for (const net::Group& group : community.groups) {
            names[group.id] = group.name;
        }
    }
    if (const auto only = arguments.option("--group")) {
        // Looked up in the overview already fetched, under the same rules as elsewhere: an id, or
        // a name that no other group has.
        wanted.groupIds.push_back(findGroup(home, *only).id);
    } else {
        for (const auto& [id, name] : names) {
            wanted.groupIds.push_back(id);
        }
    }
    co_await profile.sync();
    for (const storage::SearchHit& hit : co_await client.searchHistory(wanted)) {
        // The search is limited to groups taken from `home`, so each hit's group has its name in
        // the map and the brackets add no empty entry.
        printLine(searchLine(hit, names[hit.message.groupId]));
    }
    co_return 0;
}

} // namespace

// The two numbers of an entry are the fewest and the most positional arguments, without the
// command itself: `send` has 1 and 2 because its text may come from standard input. The last list
// names the command's own options. Each of them must also stand in kValued or kFlags in
// cli/arguments.cpp, or parsing throws before the command is looked at. A new command needs an
// entry here and a branch in runCommand.
const std::vector<CommandHelp>& commandTable() {
    // Built at the first call and never changed afterwards, so pointers to its entries, such as
    // those findCommand returns, stay valid.
    static const std::vector<CommandHelp> table{
        {"register",
         "register IDENTIFIANT NOM_AFFICHÉ",
         "Crée un compte et cet appareil (mot de passe : TARNWELL_PASSWORD ou saisi)",
         2,
         2,
         {}},
        {"login",
         "login IDENTIFIANT",
         "Se connecte (mot de passe : TARNWELL_PASSWORD ou saisi)",
         1,
         1,
         {}},
        {"logout", "logout", "Se déconnecte et oublie la session", 0, 0, {}},
        {"whoami", "whoami", "Le compte et l'appareil connectés", 0, 0, {}},
        {"home", "home", "Communautés, groupes et demandes", 0, 0, {}},
        {"join",
         "join CODE [--org NOM]",
         "Demande à rejoindre un groupe (TWL-…) ou fait entrer son entreprise (ENT-…)",
         1,
         1,
         {"--org"}},
        {"members", "members GROUPE", "Les membres d'un groupe et leurs appareils", 1, 1, {}},
        {"send",
         "send GROUPE [TEXTE] [--mention MEMBRE]…",
         "Envoie un message (le texte, ou l'entrée standard), en mentionnant des membres",
         1,
         2,
         {"--mention"}},
        {"reply",
         "reply GROUPE MESSAGE TEXTE [--mention MEMBRE]…",
         "Répond à un message en le citant",
         3,
         3,
         {"--mention"}},
        {"edit",
         "edit GROUPE MESSAGE TEXTE",
         "Modifie un de ses messages (dans les 24 heures)",
         3,
         3,
         {}},
        {"delete",
         "delete GROUPE MESSAGE",
         "Supprime un de ses messages pour tous les membres (dans les 24 heures)",
         2,
         2,
         {}},
        {"react",
         "react GROUPE MESSAGE EMOJI [--remove]",
         "Réagit à un message d'un emoji, ou retire sa réaction",
         3,
         3,
         {"--remove"}},
        {"history",
         "history GROUPE [--limit N]",
         "L'historique local, après relève de la boîte",
         1,
         1,
         {"--limit"}},
        {"search",
         "search TEXTE [--group GROUPE] [--limit N]",
         "Cherche dans l'historique local, du plus récent au plus ancien, après relève de la boîte",
         1,
         1,
         {"--group", "--limit"}},
        {"listen",
         "listen [--count N] [--timeout SECONDES]",
         "Reste connecté et affiche messages et évènements jusqu'à interruption",
         0,
         0,
         {"--count", "--timeout"}},
        {"offer",
         "offer GROUPE FICHIER | offer --keep",
         "Propose un document de pair à pair et le sert jusqu'à interruption ; avec --keep, "
         "sert aussi les documents déjà proposés par ce profil",
         0,
         2,
         {"--keep"}},
        {"fetch",
         "fetch GROUPE MESSAGE --out CHEMIN",
         "Télécharge un document annoncé, empreinte vérifiée ; relancé après une coupure, "
         "reprend où il s'était arrêté",
         2,
         2,
         {"--out"}},
        {"share-history",
         "share-history GROUPE MEMBRE",
         "Partage 90 jours d'historique avec un membre et le sert jusqu'à interruption",
         2,
         2,
         {}},
        {"import", "import GROUPE MESSAGE", "Importe un partage d'historique reçu", 2, 2, {}},
        {"devices", "devices", "Mes appareils et leurs empreintes", 0, 0, {}},
        {"revoke", "revoke APPAREIL", "Révoque un de mes appareils", 1, 1, {}},
        {"fingerprints",
         "fingerprints GROUPE",
         "Les empreintes des appareils d'un groupe",
         1,
         1,
         {}},
        {"requests", "requests GROUPE", "Les demandes d'entrée d'un groupe (admins)", 1, 1, {}},
        {"decide",
         "decide DEMANDE accept|refuse",
         "Accepte ou refuse une demande (admins)",
         2,
         2,
         {}},
        {"code", "code GROUPE", "Génère le code d'invitation d'un groupe (admins)", 1, 1, {}},
        {"admin",
         "admin audit [--before ID] [--limit N] [--community ID]",
         "Le journal d'audit, du plus récent au plus ancien (super-administrateur, ou "
         "administrateur de la communauté nommée) ; la dernière ligne donne le --before de la "
         "page suivante",
         1,
         1,
         {"--before", "--limit", "--community"}},
    };
    return table;
}

// The name must match exactly, case included. Null means there is no such command, and the caller
// has to test for it.
const CommandHelp* findCommand(const std::string& name) {
    for (const CommandHelp& command : commandTable()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// `arguments` is taken by value so that the coroutine owns it across every wait. `command` and
// `args` refer into that copy, as do the helpers that take it by reference, and they are awaited
// before this frame ends.
QCoro::Task<int> runCommand(Profile& profile, Arguments arguments, Interruption& interruption) {
    net::ServerClient& client = profile.client();
    const std::string& command = arguments.command;
    const std::vector<std::string>& args = arguments.positional;

    // These two make the session that the other commands resume, so they are handled before
    // resume() and return on their own.
    if (command == "register" || command == "login") {
        const crypto::SecretText password = readSecret("TARNWELL_PASSWORD", "Mot de passe : ");
        if (command == "register") {
            co_await client.registerAccount(args[0], args[1], password.str());
        } else {
            co_await client.login(args[0], password.str());
        }
        // The history is opened after the sign-in has succeeded, when the session says which user
        // and device it is for.
        co_await profile.openHistory();
        printLine(
            Json{{"userId", client.session()->userId}, {"deviceId", client.session()->deviceId}});
        co_return 0;
    }

    // WebRTC's first connection of a process makes its keys and certificate (up to
    // two seconds): done while the command's first requests are under way.
    if (command == "offer" || command == "fetch" || command == "share-history" ||
        command == "import") {
        profile.warmUpTransfers();
    }
    // Everything below relies on this: the branches use client.session() without testing it, and
    // their requests are made in its name.
    co_await profile.resume();
    const auto stopWarnings = printWarnings(client);

    if (command == "logout") {
        // Downloads under way end with the session; kept offers wait for the next one.
        storage::PartialDownloads(profile.folder(), client.session()->userId).removeAll();
        // Comes after the removal above, which takes the user id from the session that ends here.
        co_await client.logout();
        printLine(Json{{"signedOut", true}});
    } else if (command == "whoami") {
        const net::MeInfo me = co_await client.call(net::api::me());
        Json line = me.userJson();
        // The device's id is added from the local session, the rest of the line from the server's
        // answer.
        line["deviceId"] = client.session()->deviceId;
        printLine(line);
    } else if (command == "home") {
        const net::Home home = co_await client.home();
        printLine(home.toJson());
    } else if (command == "join") {
        const std::string& code = args[0];
        // The form of the code decides which request is made. --org matters only for a company
        // code and is not looked at for a group's.
        if (net::isCompanyCode(code)) {
            const auto org = arguments.option("--org");
            // The length is counted without the spaces around the name: " A " counts as one
            // character and is refused.
            if (!org || QString::fromStdString(*org).trimmed().size() < 2) {
                throw Error("Un code d'entreprise demande --org NOM (au moins 2 caractères)");
            }
            const net::OrgRequestSent sent =
                co_await client.call(net::api::redeemOrgInvite(code, *org));
            printLine(sent.toJson());
        } else {
            const net::JoinSent sent = co_await client.call(net::api::join(code));
            printLine(sent.toJson());
        }
    } else if (command == "members" || command == "fingerprints") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        const std::vector<net::Member> members = co_await client.groupMembers(group.id, true);
        for (const net::Member& member : members) {
            printLine(memberLine(member));
        }
    } else if (command == "send") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        // Read after the group is resolved, so a wrong group name fails before the command waits
        // for standard input.
        const std::string text = textFrom(arguments);
        // Trimming serves this test only; a text that passes is sent with its own spaces and line
        // breaks.
        if (QString::fromStdString(text).trimmed().isEmpty()) {
            throw Error("Message vide : rien n'est envoyé");
        }
        const std::vector<std::string> mentions =
            co_await mentionedIds(client, group.id, arguments.all("--mention"));
        const crypto::PlainPayload plain =
            crypto::textWithExtras(text, nowIsoTime(), std::nullopt, mentions);
        const net::SendOptions toTheGroup;
        const storage::LocalMessage sent = co_await client.send(group.id, plain, toTheGroup);
        printLine(sent.toJson());
    } else if (command == "reply" || command == "edit" || command == "delete" ||
               command == "react") {
        co_return co_await actOnMessage(profile, arguments);
    } else if (command == "history") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        const auto limit = arguments.option("--limit");
        // 0 means the whole history, as positiveNumber never returns it for a typed limit.
        const long long count = limit ? positiveNumber(*limit, "--limit") : 0;
        co_await profile.sync();
        const std::vector<storage::LocalMessage> messages = co_await client.messages(group.id);
        // Keeps the last messages of the list in their order: with 120 messages and --limit 20,
        // printing starts at index 100. The size is compared first because the subtraction is
        // unsigned: 5 minus 20 would wrap round to a huge index instead of starting at 0.
        const std::size_t first = count > 0 && messages.size() > static_cast<std::size_t>(count)
                                      ? messages.size() - static_cast<std::size_t>(count)
                                      : 0;
        for (std::size_t i = first; i < messages.size(); ++i) {
            printLine(messages[i].toListedJson());
        }
    } else if (command == "search") {
        co_return co_await search(profile, arguments);
    } else if (command == "listen") {
        co_return co_await listen(profile, arguments, interruption);
    } else if (command == "offer") {
        co_return co_await offer(profile, arguments, interruption);
    } else if (command == "fetch") {
        co_return co_await fetch(profile, arguments);
    } else if (command == "share-history") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        // The member is looked up within the resolved group, so history can't be offered here to
        // someone outside it.
        const net::Member member = co_await resolveMember(client, group.id, args[1]);
        interruption.takeOver();
        co_await profile.sync(); // what waited in the inbox belongs in the share
        // The share's id is that of the announcement's payload, read from the echo.
        std::string transferId;
        const auto remove = client.on([&transferId](const net::ClientEvent& event) {
            if (const auto* messages = std::get_if<net::MessagesEvent>(&event)) {
                for (const storage::LocalMessage& message : messages->messages) {
                    if (const auto share = message.plain.as<crypto::HistoryPayload>();
                        share && message.mine) {
                        transferId = share->transferId;
                    }
                }
            }
        });
        p2p::Sharing sharing(client, profile.transfer(), std::make_shared<NoSaver>());
        const std::size_t count = co_await sharing.shareHistoryWith(group.id, member.userId);
        remove();
        printLine(eventLine("shared", Json{{"count", count}, {"userId", member.userId}}));
        // The announcement alone moves no history: the command stays to serve it and prints the
        // requests as they come, like `offer`.
        co_return co_await serveUntilInterrupted(profile, interruption);
    } else if (command == "import") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        // Naming the type refuses the id of an ordinary message or a document before the import
        // begins.
        storage::LocalMessage message = co_await findMessage(profile, group.id, args[1], "history");
        p2p::Sharing sharing(client, profile.transfer(), std::make_shared<NoSaver>());
        std::string groupId = group.id;
        const std::size_t count =
            co_await sharing.importSharedHistory(std::move(message), std::move(groupId));
        printLine(Json{{"imported", count}});
    } else if (command == "devices") {
        const std::vector<net::UserDevice> devices = co_await client.call(net::api::devices());
        for (const net::UserDevice& device : devices) {
            Json line = device.toJson();
            // Made with the same function as in memberLine, so what a user sees here can be
            // compared with what another member sees in `fingerprints`.
            line["fingerprint"] = crypto::fingerprint(device.signPk);
            printLine(line);
        }
    } else if (command == "admin") {
        // "audit" is the one word accepted after admin. It is a positional argument, so the
        // table's count of 1 covers it.
        if (args[0] != "audit") {
            throw Error("admin attend « audit »");
        }
        // Read before the request: GCC 12 mishandles conditionals inside a co_await.
        std::optional<std::int64_t> before;
        if (const auto text = arguments.option("--before")) {
            // Left empty without --before, which asks for the newest page.
            before = positiveNumber(*text, "--before");
        }
        int limit = 100;
        if (const auto text = arguments.option("--limit")) {
            // Capped while still a long long, then narrowed: 5000 becomes 1000, and a number too
            // large for an int is cut down before the cast could mangle it.
            limit = static_cast<int>(std::min(positiveNumber(*text, "--limit"), 1000LL));
        }
        const net::AuditPage page = co_await client.call(
            net::api::auditLog(before, limit, arguments.option("--community")));
        for (const net::AuditEvent& event : page.events) {
            printLine(event.toJson());
        }
        // Printed only when there is a further page. A `next` of 840 gives a "more" line with
        // before 840, and `admin audit --before 840` continues from there.
        if (page.next) {
            printLine(eventLine("more", Json{{"before", *page.next}}));
        }
    } else if (command == "revoke") {
        (void)co_await client.call(net::api::revokeDevice(args[0]));
        printLine(Json{{"revoked", args[0]}});
    } else if (command == "requests") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        const std::vector<net::JoinRequest> requests =
            co_await client.call(net::api::joinRequests(group.id));
        for (const net::JoinRequest& request : requests) {
            printLine(request.toJson());
        }
    } else if (command == "decide") {
        // Has to come before the request, which only asks whether the word is "accept": without
        // this test a mistyped "acept" would refuse the person.
        if (args[1] != "accept" && args[1] != "refuse") {
            throw Error("decide attend « accept » ou « refuse »");
        }
        (void)co_await client.call(net::api::decideJoinRequest(args[0], args[1] == "accept"));
        printLine(Json{{"request", args[0]}, {"decision", args[1]}});
    } else if (command == "code") {
        const net::Group group = co_await resolveGroup(client, args[0]);
        const net::IssuedCode code = co_await client.call(net::api::newGroupCode(group.id));
        printLine(code.toJson());
    }
    // A command name without a branch above would also end here, with 0 and nothing printed, so
    // names must be checked with findCommand beforehand.
    co_return 0;
}

} // namespace tw::cli
