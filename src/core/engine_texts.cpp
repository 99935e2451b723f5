/*
 * Holds each engine text in Japanese and English and serves it in the current language, which
 * three atomic flags track. The language settles lazily: the first read through current() adopts
 * the user's language, follow_message_table may then replace it from the message table, and
 * choose_text_language either fixes it for the run or hands the choice back. Each change of
 * language also pushes matching button labels to the platform dialogs.
 */
#include "core/engine_texts.h"

#include <atomic>

#include "platform/codepage.h"
#include "platform/dialogs.h"

namespace zv {

namespace {

struct TextPair {
    const char* ja;
    const char* en;
};

// Built from the same include as the EngineText enum, so entry i is the text of the enumerator
// with value i.
constexpr TextPair kTexts[] = {
#define ZV_TEXT(name, ja, en) {ja, en},
#include "core/engine_texts.inc"
#undef ZV_TEXT
};
// Fails the build when the table and the enum differ in count, which would make indexing by id run
// past the table.
static_assert(std::size(kTexts) == size_t(EngineText::COUNT));

std::atomic<TextLanguage> g_language{TextLanguage::Japanese};
std::atomic<bool> g_chosen{false};   // --messages: the run's language is fixed
std::atomic<bool> g_settled{false};  // the language has been set from something (user or table)

platform::ButtonLabels labels_of(TextLanguage language) {
    auto t = [language](EngineText id) {
        const TextPair& p = kTexts[size_t(id)];
        return std::string(language == TextLanguage::English ? p.en : p.ja);
    };
    using T = EngineText;
    return {t(T::BUTTON_OK),    t(T::BUTTON_CANCEL), t(T::BUTTON_YES),  t(T::BUTTON_NO),  t(T::BUTTON_ABORT),
            t(T::BUTTON_RETRY), t(T::BUTTON_IGNORE), t(T::BUTTON_EDIT), t(T::BUTTON_EXIT)};
}

void set_language(TextLanguage language) {
    g_settled = true;
    // Labels are pushed only when the language actually changes, so repeated calls with the same
    // language cost nothing.
    if (g_language.exchange(language) != language) platform::set_button_labels(labels_of(language));
}

// Before anything chose it: the user's language.
TextLanguage current() {
    // The first read settles the language from the user's system, so texts shown before the
    // message table is read already have one.
    if (!g_settled.load())
        set_language(platform::user_language_japanese() ? TextLanguage::Japanese : TextLanguage::English);
    return g_language.load();
}

}  // namespace

TextLanguage text_language() { return current(); }

// nullopt clears both flags, so the next current() asks the user's language again and the next
// message table may decide.
void choose_text_language(std::optional<TextLanguage> language) {
    g_chosen = language.has_value();
    if (language)
        set_language(*language);
    else
        g_settled = false;
}

TextLanguage language_of_messages(const std::vector<std::pair<uint32_t, std::string>>& entries) {
    size_t ascii = 0;
    for (const auto& [number, text] : entries) {
        bool plain = true;
        for (unsigned char c : text) plain = plain && c < 0x80;
        ascii += plain;
    }
    // English needs more than half the entries to be plain: 3 of 5 gives 6 > 5, English; 2 of 4
    // gives 4 > 4, false, Japanese; an empty table gives Japanese.
    return ascii * 2 > entries.size() ? TextLanguage::English : TextLanguage::Japanese;
}

void follow_message_table(const std::vector<std::pair<uint32_t, std::string>>& entries) {
    // A --messages choice sets g_chosen, and the table is then ignored.
    if (!g_chosen.load()) set_language(language_of_messages(entries));
}

const char* text_utf8(EngineText id) {
    const TextPair& p = kTexts[size_t(id)];
    // Going through current() means even the first text looked up settles the language.
    return current() == TextLanguage::English ? p.en : p.ja;
}

std::string text_cp932(EngineText id) { return platform::utf8_to_cp932(text_utf8(id)); }

std::string format_text(EngineText id, std::initializer_list<MsgArg> args) {
    return format_message(text_cp932(id), args);
}

std::string format_text_utf8(EngineText id, std::initializer_list<MsgArg> args) {
    return format_message_utf8(text_utf8(id), args);
}

void text_box(EngineText id, std::initializer_list<MsgArg> args) {
    platform::message_box(format_text(id, args), "", platform::MB_OK);
}

}  // namespace zv
