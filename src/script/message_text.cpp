#include "script/message_text.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/bytes.h"
#include "formats/commands.h"
#include "formats/formats.h"
#include "platform/codepage.h"
#include "script/evaluator.h"
#include "script/machine.h"
#include "script/text_buffers.h"

namespace zv {

uint8_t g_text_ended = 0;

namespace {

// TEXTPUT refuses a message that would reach 8191 bytes; TEXTVAL one that would pass 8189.
constexpr size_t LITERAL_LIMIT = 8191;
constexpr size_t VALUE_LIMIT = 8189;

// Appends one width code; the codes buffer keeps at most 8191 bytes whatever a script assigned
// to system value 123 or how many messages were ended into it.
void put_code(char code) {
    std::string& codes = g_shared_text[1];
    if (codes.size() < SHARED_TEXT_KEEP) codes.push_back(code);
}

std::string format_integer(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, v);
    return buf;
}

std::string format_real(double v) {
    int n = std::snprintf(nullptr, 0, "%f", v);
    if (n <= 0) return {};
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%f", v);
    s.resize(size_t(n));
    return s;
}

}  // namespace

void reset_message_text() {
    clear_shared_text_buffers();
    g_text_ended = 0;
}

void clear_ended_message() {
    if (g_text_ended) reset_message_text();
}

int append_literal_text(std::string_view bytes) {
    std::string& text = g_shared_text[0];
    if (text.size() + bytes.size() >= LITERAL_LIMIT) {
        error_positioned(ERR_MESSAGE_TOO_LONG, 1);
        return -1;
    }
    text.append(bytes);
    // One code per character; a lead byte and its trail byte are one two-byte character. A lead
    // byte that ends the piece has no trail byte here and counts as a one-byte character.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (platform::is_lead_byte(uint8_t(bytes[i])) && i + 1 < bytes.size()) {
            put_code('2');
            ++i;
        } else {
            put_code('1');
        }
    }
    return 0;
}

int append_value_text(std::string_view value) {
    std::string& text = g_shared_text[0];
    if (text.size() + value.size() > VALUE_LIMIT) {
        error_positioned(ERR_MESSAGE_TOO_LONG, 1);
        return -1;
    }
    if (value.size() > TEXT_VALUE_MAX) {
        error_positioned(ERR_EMBEDDED_VALUE_TOO_LONG, 1);
        return -1;
    }
    for (size_t i = 0; i < value.size(); ++i) {
        uint8_t b = uint8_t(value[i]);
        if (platform::is_lead_byte(b) && i + 1 < value.size()) {
            text.push_back(char(b));
            text.push_back(value[i + 1]);
            put_code('2');
            ++i;
            continue;
        }
        // Control bytes, DEL and everything from 0x80 up (half-width katakana included) would
        // not draw as one cell of the message, so they become spaces.
        text.push_back(b < 0x20 || b >= 0x7F ? ' ' : char(b));
        put_code('1');
    }
    return 0;
}

namespace {

// Bytes of the current instruction's first argument record in the data section. False after
// reporting a record that points outside the section.
bool first_record_bytes(const uint8_t** bytes, uint32_t* len, uint8_t* kind) {
    ScriptBody* b = g_machine.task->body;
    const uint8_t* rec = b->record(g_machine.instruction, 1);
    uint32_t n = load_le32(rec + 4), off = load_le32(rec + 8);
    if (off > b->data_size || n > b->data_size - off) {
        error_positioned(ERR_BAD_EXPRESSION, 1);
        return false;
    }
    *bytes = b->file.data() + b->data_start + off;
    *len = n;
    *kind = rec[2];
    return true;
}

}  // namespace

// TEXTPUT: the first argument record's bytes are the literal text itself, appended unevaluated.
int cmd_TEXTPUT() {
    if (fetch_arguments(SLOT_TEXTPUT) != 0) return -1;
    if (g_machine.task->body->argc[g_machine.instruction] == 0) return 0;
    const uint8_t* bytes;
    uint32_t len;
    uint8_t kind;
    if (!first_record_bytes(&bytes, &len, &kind)) return -1;
    return append_literal_text(std::string_view(reinterpret_cast<const char*>(bytes), len)) == 0 ? 0 : -1;
}

// TEXTVAL: one expression; the evaluation kind of its record decides how its value becomes text.
int cmd_TEXTVAL() {
    if (fetch_arguments(SLOT_TEXTVAL) != 0) return -1;
    std::string value;
    if (g_machine.task->body->argc[g_machine.instruction] > 0) {
        const uint8_t* tokens;
        uint32_t len;
        uint8_t kind;
        if (!first_record_bytes(&tokens, &len, &kind)) return -1;
        switch (kind) {
            case EK_INT:
                value = format_integer(eval_int(tokens, len));
                if (g_eval.error) return -1;
                break;
            case EK_REAL:
                value = format_real(eval_real(tokens, len));
                if (g_eval.error) return -1;
                break;
            case EK_STRING: {
                char buf[TEXT_BUFFER];
                uint32_t n = eval_string(tokens, len, buf);
                if (g_eval.error) return -1;
                value.assign(buf, n);
                break;
            }
            default: break;  // any other kind appends the empty text
        }
    }
    return append_value_text(value) == 0 ? 0 : -1;
}

// TEXTEND: no argument fetch. The first two words of the first argument record go to the task
// (TASKINFO reads them; word 1 travels in the task state text), the message is marked ended,
// and the task yields; its next run clears the message.
int cmd_TEXTEND() {
    TaskContext* t = g_machine.task;
    ScriptBody* b = t->body;
    if (b->argc[g_machine.instruction] > 0) {
        const uint8_t* rec = b->record(g_machine.instruction, 1);
        t->text_end[0] = load_le32(rec);
        t->text_end[1] = load_le32(rec + 4);
    } else {
        // An instruction without a record has no words to give.
        t->text_end[0] = 0;
        t->text_end[1] = 0;
    }
    g_text_ended = 1;
    put_code('E');
    t->clear_text = 1;
    return 1;
}

}  // namespace zv
