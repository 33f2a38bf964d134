/*
 * Turns typed text into folded words, tests stored messages against them and builds the excerpt
 * shown for a hit. Query, record, body and sender name pass through the same TextFolder, so they
 * compare byte for byte. mayMatch is a cheap first test on the raw record, match decides on the
 * message once read, and hitFor runs for hits alone, mapping folded positions back to the original
 * through FoldedText::origin. These calls reuse the query's buffers and the folder's cache, so two
 * threads must not share one SearchQuery at the same time.
 */
#include "storage/history_search.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace tw::storage {

namespace {

constexpr std::size_t kExcerptBefore = 40; // characters shown before the first match
constexpr std::size_t kExcerptLength = 140;

bool isAsciiWordCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The character at `at` and the length of its encoding; a byte that does not
// start a valid sequence reads as one replacement character.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    // Below 0xC2 lie ASCII, which fold handles before it calls here, continuation bytes, and two
    // leads that could only encode ASCII the long way.
    if (lead < 0xC2) {
        return {0xFFFD, 1};
    }
    if (lead < 0xE0) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead < 0xF0) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead < 0xF5) {
        length = 4;
        value = lead & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    if (at + length > text.size()) {
        return {0xFFFD, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            // Length 1, not the length announced, so the byte that broke the sequence is read
            // again as a start of its own.
            return {0xFFFD, 1};
        }
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

char asciiLower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where `word` next begins a word of `folded`, from `from` on, or npos.
std::size_t findWordStart(const std::string& folded, const std::string& word, std::size_t from) {
    // Goes on one byte past a rejected place: "art" in "part art" is found at 1, after a "p", then
    // at 5, after the space. `word` must not be empty, which the SearchQuery constructor ensures.
    for (std::size_t at = folded.find(word, from); at != std::string::npos;
         at = folded.find(word, at + 1)) {
        if (at == 0 || folded[at - 1] == ' ') {
            return at;
        }
    }
    return std::string::npos;
}

} // namespace

const std::string& TextFolder::foldCharacter(char32_t character) {
    if (const auto found = m_folded.find(character); found != m_folded.end()) {
        return found->second;
    }
    const QString original = QString::fromUcs4(&character, 1);
    std::string folded;
    if (QChar::isMark(character)) {
        // A combining accent written apart from its letter: dropped like the others.
    } else {
        // Decomposed, folded, decomposed again (folding may compose), accents dropped.
        const QString decomposed = original.normalized(QString::NormalizationForm_KD)
                                       .toCaseFolded()
                                       .normalized(QString::NormalizationForm_KD);
        QString kept;
        for (const char32_t c : decomposed.toUcs4()) {
            if (QChar::isMark(c)) {
                continue;
            }
            // Letters that no decomposition splits, written as people type them.
            switch (c) {
            case U'ß':
                kept += QStringLiteral("ss");
                break;
            case U'œ':
                kept += QStringLiteral("oe");
                break;
            case U'æ':
                kept += QStringLiteral("ae");
                break;
            default:
                if (QChar::isLetterOrNumber(c)) {
                    kept += QString::fromUcs4(&c, 1);
                } else {
                    kept += QChar(u' ');
                }
            }
        }
        // A character without letters or digits becomes one space, which ends a word; a mark alone
        // stays empty, so it does not split the word it stands in. "½" decomposes to 1, a slash
        // and 2, and is kept as "1 2".
        folded = kept.trimmed().isEmpty() ? std::string(" ") : kept.toStdString();
    }
    return m_folded.emplace(character, std::move(folded)).first->second;
}

void TextFolder::fold(std::string_view utf8, FoldedText& out, bool withOrigin) {
    out.text.clear();
    out.origin.clear();
    out.text.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[at]);
        if (c < 0x80) {
            out.text += isAsciiWordCharacter(c) ? asciiLower(c) : ' ';
            if (withOrigin) {
                out.origin.push_back(static_cast<std::uint32_t>(at));
            }
            ++at;
            continue;
        }
        const auto [character, length] = decodeAt(utf8, at);
        const std::string& folded = foldCharacter(character);
        out.text += folded;
        if (withOrigin) {
            // One entry for each folded byte: "œ" at byte 3 adds 3 twice, for "oe", and a dropped
            // accent adds none.
            out.origin.insert(out.origin.end(), folded.size(), static_cast<std::uint32_t>(at));
        }
        at += length;
    }
}

std::string TextFolder::fold(std::string_view utf8) {
    FoldedText folded;
    fold(utf8, folded, false);
    return std::move(folded.text);
}

std::string_view searchableBody(const LocalMessage& message, std::string& storage) {
    // The view points into `message` or into `storage`, so both must outlive it unchanged.
    if (const crypto::TextPayload* text = message.plain.canonicalText()) {
        return text->text;
    }
    const std::string type = message.plain.type();
    if (type == "text") {
        storage = message.plain.as<crypto::TextPayload>()->text;
    } else if (type == "file") {
        storage = message.plain.as<crypto::FilePayload>()->name;
    } else if (type == "notice") {
        storage = message.plain.as<crypto::NoticePayload>()->text;
    } else {
        storage.clear();
    }
    return storage;
}

SearchQuery::SearchQuery(std::string_view text) {
    // "L’École, l'été" folds to the words l, ecole, l and ete; the second l is dropped, and the
    // sort below leaves ecole, ete, l.
    const std::string folded = m_folder.fold(text);
    std::size_t at = 0;
    while (at < folded.size()) {
        const std::size_t start = folded.find_first_not_of(' ', at);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(folded.find(' ', start), folded.size());
        std::string word = folded.substr(start, end - start);
        if (std::find(m_words.begin(), m_words.end(), word) == m_words.end()) {
            m_words.push_back(std::move(word));
        }
        at = end;
    }
    // Longer words first: the rarest usually, so a row that fails is left soonest.
    std::stable_sort(
        m_words.begin(), m_words.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool SearchQuery::mayMatch(std::string_view recordText) {
    // A word of a field is letters and digits, which JSON writes as they are:
    // folded, the record holds every word any of its fields holds.
    m_folder.fold(recordText, m_record, false);
    // Looks anywhere, not just at word starts: JSON writes a newline as \n, so "budget" after one
    // folds to "nbudget". The record's keys may match too; match settles it.
    return std::all_of(m_words.begin(), m_words.end(), [this](const std::string& word) {
        return m_record.text.find(word) != std::string::npos;
    });
}

std::optional<SearchHit> SearchQuery::match(const LocalMessage& message) {
    if (m_words.empty() || message.localNotice || message.deleted) {
        return std::nullopt;
    }
    std::string storage;
    const std::string_view body = searchableBody(message, storage);
    m_folder.fold(body, m_body, false);
    bool senderFolded = false;
    for (const std::string& word : m_words) {
        if (findWordStart(m_body.text, word, 0) != std::string::npos) {
            continue;
        }
        // Words may be shared out between body and sender: one missing from the body must be in
        // the name, which is folded once and only when needed.
        if (!senderFolded) {
            m_folder.fold(message.senderName, m_sender, false);
            senderFolded = true;
        }
        if (findWordStart(m_sender.text, word, 0) == std::string::npos) {
            return std::nullopt;
        }
    }
    return hitFor(message, body);
}

SearchHit SearchQuery::hitFor(const LocalMessage& message, std::string_view body) {
    m_folder.fold(body, m_body, true);
    // Every match in the body, as ranges of the original text.
    std::vector<TextRange> matches;
    for (const std::string& word : m_words) {
        for (std::size_t at = findWordStart(m_body.text, word, 0); at != std::string::npos;
             at = findWordStart(m_body.text, word, at + 1)) {
            const std::size_t last = at + word.size() - 1;
            std::size_t end = last + 1;
            // A match that ends inside what one character folded to ("ß" → "ss")
            // takes the whole character.
            while (end < m_body.origin.size() && m_body.origin[end] == m_body.origin[last]) {
                ++end;
            }
            // The range ends where the next folded character starts, so a combining accent after
            // the match falls inside it. For "gros" in "groß", the loop above moves end from 4 to
            // 5, past both letters of "ss", and the range is [0, 5), the whole text.
            const std::uint32_t originEnd = end < m_body.origin.size()
                                                ? m_body.origin[end]
                                                : static_cast<std::uint32_t>(body.size());
            matches.push_back({m_body.origin[at], originEnd});
        }
    }
    std::sort(matches.begin(), matches.end(),
              [](const TextRange& a, const TextRange& b) { return a.begin < b.begin; });
    std::vector<TextRange> merged;
    // Words can overlap: on "École", "ec" gives [0, 3) and "ecole" [0, 6), which become one range
    // [0, 6). max keeps the longer end, as the sort looks at begin alone.
    for (const TextRange& range : matches) {
        if (!merged.empty() && range.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }

    // One line around the first match, cut between characters.
    std::size_t from = 0;
    // With no match in the body (the sender's name held every word), the excerpt starts at 0 and
    // gets no marks.
    if (!merged.empty() && merged.front().begin > 0) {
        std::size_t characters = 0;
        from = merged.front().begin;
        while (from > 0 && characters < kExcerptBefore) {
            --from;
            if (!isContinuationByte(body[from])) {
                ++characters;
            }
        }
        // Start at a word when one begins close by.
        const std::size_t space = body.find_first_of(" \n", from);
        // The new start must fall before the match: with 50 letters, a space and a match at 51,
        // from stays at 11, as moving it would leave nothing before the match.
        if (from > 0 && space != std::string_view::npos && space + 1 < merged.front().begin) {
            from = space + 1;
        }
    }
    std::size_t to = from;
    for (std::size_t characters = 0; to < body.size() && characters < kExcerptLength; ++to) {
        if (!isContinuationByte(body[to])) {
            ++characters;
        }
    }
    // The loop above stops right after the lead byte of the last character; this takes its
    // remaining bytes.
    while (to < body.size() && isContinuationByte(body[to])) {
        ++to;
    }

    SearchHit hit{message, {}, {}};
    const std::string ellipsis = "…";
    if (from > 0) {
        hit.excerpt = ellipsis;
    }
    // Moves a position in the body to one in the excerpt. The ellipsis takes 3 bytes, so with from
    // at 11 the offset is 3 - 11 = -8 and a match at 51 is marked at 43; hence the signed
    // arithmetic.
    const auto offset =
        static_cast<std::int64_t>(hit.excerpt.size()) - static_cast<std::int64_t>(from);
    hit.excerpt.append(body.substr(from, to - from));
    std::replace_if(
        hit.excerpt.begin(), hit.excerpt.end(),
        [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    for (const TextRange& range : merged) {
        // A match cut by the end of the excerpt gets no mark.
        if (range.begin >= from && range.end <= to) {
            hit.marks.push_back({static_cast<std::uint32_t>(range.begin + offset),
                                 static_cast<std::uint32_t>(range.end + offset)});
        }
    }
    if (to < body.size()) {
        hit.excerpt += ellipsis;
    }
    return hit;
}

} // namespace tw::storage
