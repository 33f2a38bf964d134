/*
 * Passes JSON text through two field tables, one nested in the other, and checks what is written,
 * what is filled in and what is refused. Each table is a function giving the list of fields, and
 * the same list drives reading and writing, so the two directions cannot drift apart. A Sample is
 * read through its own table, which hands the nested values to Part::fromJson, so errors inside a
 * part come from Part's table. The defaulted comparison operators let whole values be compared at
 * once.
 */
#include "core/error.h"
#include "core/json_fields.h"

#include <gtest/gtest.h>

namespace {

using tw::Json;

struct Part {
    std::string label;
    static Part fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const Part&, const Part&) = default;
};

// Built anew on each call and used by both fromJson and toJson below. The order of the entries is
// the order of the keys written.
auto partFields() {
    return tw::json::fields(tw::json::required("label", &Part::label));
}

Part Part::fromJson(const Json& json) {
    return tw::json::readFields<Part>(json, "part", partFields());
}

Json Part::toJson() const {
    return tw::json::writeFields(*this, partFields());
}

// One field of every kind the tables know.
struct Sample {
    std::string id;
    std::string role;
    std::int64_t count = 0;
    bool on = false;
    std::optional<std::string> note;
    Part part;
    std::vector<Part> parts;
    friend bool operator==(const Sample&, const Sample&) = default;
};

auto sampleFields() {
    using namespace tw::json;
    // Only "role" names its default, "member". The other withDefault entries fall back to an empty
    // value of their type: 0, false, an empty list.
    return fields(required("id", &Sample::id), withDefault("role", &Sample::role, "member"),
                  withDefault("count", &Sample::count), withDefault("on", &Sample::on),
                  optional("note", &Sample::note), required("part", &Sample::part),
                  withDefault("parts", &Sample::parts));
}

Sample read(const char* text) {
    return tw::json::readFields<Sample>(Json::parse(text), "Sample", sampleFields());
}

TEST(FieldTables, WriteInTableOrderAndLeaveUnsetOptionalsOut) {
    const Sample sample{"s1", "admin", 3, true, std::nullopt, Part{"a"}, {Part{"b"}}};
    // The unset note leaves no key at all, not even a null: "on" is followed directly by "part".
    EXPECT_EQ(tw::json::dump(tw::json::writeFields(sample, sampleFields())),
              R"({"id":"s1","role":"admin","count":3,"on":true,"part":{"label":"a"},)"
              R"("parts":[{"label":"b"}]})");
    Sample noted = sample;
    noted.note = "n";
    EXPECT_EQ(read(tw::json::dump(tw::json::writeFields(noted, sampleFields())).c_str()), noted);
}

TEST(FieldTables, AbsentAndNullFieldsReadAsTheirDefaults) {
    // The second text gives null for each field that may be absent, plus an unknown key "extra",
    // which is ignored.
    for (const char* text : {R"({"id":"s1","part":{"label":"a"}})",
                             R"({"id":"s1","part":{"label":"a"},"role":null,"count":null,)"
                             R"("on":null,"note":null,"parts":null,"extra":[1]})"}) {
        const Sample sample = read(text);
        EXPECT_EQ(sample, (Sample{"s1", "member", 0, false, std::nullopt, Part{"a"}, {}})) << text;
    }
}

TEST(FieldTables, RefuseMissingRequiredFieldsAndWrongTypesByName) {
    // A null in a required field counts as absent, unlike a wrong type, which has its own message.
    // For "part":"a" the message names the nested object, and for "part":{} the missing field
    // inside it, since both come from Part's own reader.
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "Donnée invalide : Sample attendu comme objet JSON"},
        {R"({"part":{"label":"a"}})", "Donnée invalide : champ « id » absent"},
        {R"({"id":null,"part":{"label":"a"}})", "Donnée invalide : champ « id » absent"},
        {R"({"id":"s1"})", "Donnée invalide : champ « part » absent"},
        {R"({"id":7,"part":{"label":"a"}})", "Donnée invalide : champ « id » : texte attendu"},
        {R"({"id":"s1","count":"3","part":{"label":"a"}})",
         "Donnée invalide : champ « count » : nombre entier attendu"},
        {R"({"id":"s1","on":1,"part":{"label":"a"}})",
         "Donnée invalide : champ « on » : booléen attendu"},
        {R"({"id":"s1","part":"a"})", "Donnée invalide : part attendu comme objet JSON"},
        {R"({"id":"s1","part":{}})", "Donnée invalide : champ « label » absent"},
        {R"({"id":"s1","part":{"label":"a"},"parts":{}})",
         "Donnée invalide : parts attendu comme liste"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            (void)read(text);
            // Without this a text that is wrongly accepted would pass unnoticed, as the check on
            // the message runs only after a throw.
            ADD_FAILURE() << "read: " << text;
        } catch (const tw::Error& e) {
            EXPECT_STREQ(e.what(), expected) << text;
        }
    }
}

} // namespace
