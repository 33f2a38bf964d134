/*
 * Drives the command table that the page calls by name, with a store in memory and a notifier that
 * records. A call goes from invoke() through the check of the command and its arguments to one of
 * these doubles, and a refusal comes back as a tw::Error. The doubles count and keep what reaches
 * them, so a test can tell a command refused beforehand from one that failed later. Each test gets
 * a fresh fixture, hence an empty store.
 */
#include "core/error.h"
#include "host/command_table.h"

#include <gtest/gtest.h>
#include <map>

using namespace tw::host;
using tw::Json;

namespace {

// Stands in for the platform's secret storage. Every call raises accesses, even a read that finds
// nothing, so an unchanged count proves that the store was not reached.
class MemoryStore final : public CredentialStore {
public:
    std::map<std::string, std::string> items;
    int accesses = 0;

    std::optional<std::string> read(const std::string& name) override {
        ++accesses;
        const auto it = items.find(name);
        return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void write(const std::string& name, const std::string& value) override {
        ++accesses;
        items[name] = value;
    }
    void remove(const std::string& name) override {
        ++accesses;
        items.erase(name);
    }
};

// Keeps what would have been shown. Both lists grow by one entry a call, so the same index in
// shown and groups means the same notification.
class RecordingNotifier final : public Notifier {
public:
    std::vector<std::pair<std::string, std::string>> shown;
    std::vector<std::string> groups;
    void notify(const tw::host::Notification& notification) override {
        shown.emplace_back(notification.title, notification.body);
        groups.push_back(notification.groupId);
    }
};

class BridgeTest : public ::testing::Test {
protected:
    // The fixture shares both doubles with the table to look into them after a call. They must
    // stay declared before bridge: members are initialised in order of declaration, and bridge is
    // built from them.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    CommandTable bridge{std::make_shared<SecretCommands>(store), notifier};

    // Gives the text of the tw::Error, or an empty string on success. An exception of another type
    // is not caught and fails the test.
    std::string errorOf(const std::string& command, const Json& args) {
        try {
            bridge.invoke(command, args);
        } catch (const tw::Error& e) {
            return e.what();
        }
        return "";
    }
};

} // namespace

TEST_F(BridgeTest, RunsOnlyAllowedCommandsWithWellFormedArguments) {
    // The refused rows cover unknown names, missing arguments and wrong types. A null value for
    // secret_set counts as wrong, not as an empty secret.
    const std::tuple<std::string, Json, bool> cases[] = {
        {"secret_set", Json{{"name", "session"}, {"value", "v"}}, true},
        {"secret_get", Json{{"name", "session"}}, true},
        {"secret_remove", Json{{"name", "session"}}, true},
        {"plugin:notification|notify", Json{{"options", {{"title", "T"}, {"body", "B"}}}}, true},
        {"plugin:window|title", Json::object(), false},
        {"plugin:notification|requestPermission", Json::object(), false},
        {"secret_list", Json::object(), false},
        {"", Json::object(), false},
        {"secret_get", Json::object(), false},
        {"secret_get", Json{{"name", 42}}, false},
        {"secret_get", Json("session"), false},
        {"secret_set", Json{{"name", "session"}}, false},
        {"secret_set", Json{{"name", "session"}, {"value", nullptr}}, false},
        {"plugin:notification|notify", Json::object(), false},
        {"plugin:notification|notify", Json{{"options", "texte"}}, false},
        {"plugin:notification|notify", Json{{"options", {{"title", 5}}}}, false},
        {"plugin:notification|notify", Json{{"options", {{"groupId", 5}}}}, false},
    };
    for (const auto& [command, args, allowed] : cases) {
        // Counts are taken before each call because the allowed rows move them too; a refused row
        // must leave both as they were.
        const int before = store->accesses;
        const auto shownBefore = notifier->shown.size();
        const std::string error = errorOf(command, args);
        EXPECT_EQ(error.empty(), allowed) << command << " " << args.dump() << ": " << error;
        if (!allowed) {
            EXPECT_EQ(store->accesses, before) << command;
            EXPECT_EQ(notifier->shown.size(), shownBefore) << command;
        }
    }
    // One row of the table is an allowed notification, so exactly one must have been shown; the
    // indexes below build on that.
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0], std::make_pair(std::string("T"), std::string("B")));
    bridge.invoke("plugin:notification|notify",
                  Json{{"options", {{"body", "Nouveau message chiffré"}}}});
    // Without a title the program's name is shown.
    EXPECT_EQ(notifier->shown[1].first, "Tarnwell");
    bridge.invoke("plugin:notification|notify",
                  Json{{"options", {{"body", "Nouveau message chiffré"}, {"groupId", "g-1"}}}});
    // Three notifications by now: the table's and the two above. A missing groupId is passed on as
    // an empty string.
    EXPECT_EQ(notifier->groups, (std::vector<std::string>{"", "", "g-1"}));
}

TEST_F(BridgeTest, SecretNamesFollowTheRule) {
    // Length runs from 1 to 64, with letters, digits, "-" and "_" among the accepted characters.
    // The dot, space, slash and accented letter are refused.
    const std::pair<std::string, bool> names[] = {
        {"a", true},
        {"Device-Keys_2", true},
        {std::string(64, 'n'), true},
        {"", false},
        {std::string(65, 'n'), false},
        {"device.keys", false},
        {"device keys", false},
        {"device/keys", false},
        {"clé", false},
    };
    for (const auto& [name, valid] : names) {
        const int before = store->accesses;
        const std::string error = errorOf("secret_get", Json{{"name", name}});
        // A valid name whose secret does not exist is no error. It costs one access, while an
        // invalid name costs none.
        EXPECT_EQ(error, valid ? "" : "nom de secret invalide") << name;
        EXPECT_EQ(store->accesses, before + (valid ? 1 : 0)) << name;
    }
}

TEST_F(BridgeTest, SecretValuesRoundTripWithinTheLimit) {
    // Reading an absent secret gives null, and removing one succeeds quietly.
    EXPECT_TRUE(bridge.invoke("secret_get", Json{{"name", "session"}}).is_null());
    EXPECT_TRUE(bridge.invoke("secret_remove", Json{{"name", "session"}}).is_null());
    bridge.invoke("secret_set", Json{{"name", "session"}, {"value", "un"}});
    bridge.invoke("secret_set", Json{{"name", "session"}, {"value", "deux"}});
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "session"}}), "deux");
    // An empty value is a stored value: it reads back as "", not as the null of an absent secret.
    bridge.invoke("secret_set", Json{{"name", "vide"}, {"value", ""}});
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "vide"}}), "");

    // 1280 UTF-16 units fit; a character outside the BMP counts as two.
    const std::string emoji = "\xF0\x9F\x94\x91"; // U+1F511, two UTF-16 units
    std::string fits;
    // 640 characters of two units each make 1280 units, or 2560 bytes in UTF-16. The "x" added
    // below is unit 1281.
    for (int i = 0; i < 640; ++i) {
        fits += emoji;
    }
    bridge.invoke("secret_set", Json{{"name", "long"}, {"value", fits}});
    EXPECT_EQ(errorOf("secret_set", Json{{"name", "long"}, {"value", fits + "x"}}),
              "Attribute 'password' is longer than platform limit of 2560 chars");
    // The refused write must leave the earlier value in place.
    EXPECT_EQ(bridge.invoke("secret_get", Json{{"name", "long"}}), fits);
    // 1281 ASCII letters are only 1281 bytes in UTF-8 but 2562 in UTF-16, so a limit of 2560
    // measured on the UTF-8 text would let them through.
    EXPECT_EQ(errorOf("secret_set", Json{{"name", "court"}, {"value", std::string(1281, 'a')}}),
              "Attribute 'password' is longer than platform limit of 2560 chars");
}
