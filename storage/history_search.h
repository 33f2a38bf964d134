#pragma once

// Finding messages in the history by what a person types: words compared after
// Unicode decomposition and case folding, so "ecole" finds "École" and "L’ÉCOLE",
// each word matching the start of a word in the text, the document's name or
// the sender's name.

#include "storage/local_message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::storage {

// What to look for, where, and how many results at most.
struct HistorySearch {
    std::string text;
    std::vector<std::string> groupIds; // empty: every group
    std::size_t limit = 50;
    // Only messages older than this one (its createdAt, then id): the next page.
    std::optional<std::pair<std::string, std::string>> before;
};

// A byte range [begin, end) of a UTF-8 text.
struct TextRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One message found: the message, and one line of its body around the first
// match, with every match in it marked.
struct SearchHit {
    LocalMessage message;
    std::string excerpt;
    std::vector<TextRange> marks; // in the excerpt, in order
};

// A text as it is compared: letters and digits decomposed, without their
// accents, case folded; every other character a space. `origin` gives, for each
// byte of `text`, where its character starts in the original.
struct FoldedText {
    std::string text;
    std::vector<std::uint32_t> origin;
};

// Folds texts, keeping what it learnt of each non-ASCII character.
class TextFolder {
public:
    void fold(std::string_view utf8, FoldedText& out, bool withOrigin);
    [[nodiscard]] std::string fold(std::string_view utf8);

private:
    const std::string& foldCharacter(char32_t character);

    std::unordered_map<char32_t, std::string> m_folded;
};

// The words of a query and how to find them in a message. A query with no
// letter or digit matches nothing.
class SearchQuery {
public:
    explicit SearchQuery(std::string_view text);

    [[nodiscard]] bool empty() const { return m_words.empty(); }
    [[nodiscard]] const std::vector<std::string>& words() const { return m_words; }
    // The message with its excerpt when every word starts a word of its text,
    // document name or sender name; a device's own notices are never found.
    [[nodiscard]] std::optional<SearchHit> match(const LocalMessage& message);
    // False only when a stored record's text (its JSON) cannot hold a match:
    // some word occurs nowhere in it. Much cheaper than reading the record.
    [[nodiscard]] bool mayMatch(std::string_view recordText);

private:
    [[nodiscard]] SearchHit hitFor(const LocalMessage& message, std::string_view body);

    std::vector<std::string> m_words;
    TextFolder m_folder;
    FoldedText m_body;
    FoldedText m_sender;
    FoldedText m_record;
};

// The text a message is found by and shown with: a text's body, a notice's
// line, a document's name; empty for anything else.
[[nodiscard]] std::string_view searchableBody(const LocalMessage& message, std::string& storage);

} // namespace tw::storage
