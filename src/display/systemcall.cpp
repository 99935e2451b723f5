#include "display/systemcall.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/input.h"
#include "core/locks.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "diagnostics/debug_log.h"
#include "display/menus.h"
#include "display/windows.h"
#include "formats/ascii.h"
#include "formats/commands.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/pickers.h"
#include "platform/system_info.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"
#include "storage/file_access.h"
#include "storage/game_paths.h"
#include "storage/pack.h"

namespace zv {

SystemOptions g_system_options;

namespace {

namespace S = argid::SYSTEMCALL;
namespace fs = std::filesystem;

constexpr int64_t INTERVALS_PER_DAY = 864000000000;  // 100-ns intervals
constexpr int64_t FIRST_YEAR = 1601;
constexpr int64_t LAST_YEAR = 30827;

// ---- results and references ---------------------------------------------------------------------

int give_int(int64_t value) {
    if (!has_arg(S::result)) return 0;
    return write_int_result(arg(S::result).ref, value) == 0 ? 0 : -1;
}

int give_text(std::string_view text) {
    if (!has_arg(S::result)) return 0;
    return write_text_result(arg(S::result).ref, text) == 0 ? 0 : -1;
}

// A text for a text variable; a number variable gets 0.
int give_text_or_zero(std::string_view text) {
    if (!has_arg(S::result)) return 0;
    const Variable* v = variable(arg(S::result).ref.num);
    return v && v->type != VT_TEXT ? give_int(0) : give_text(text);
}

// An element named by a reference number: the variable number in the high 32 bits, the element
// in the low 32. `var` is nullptr when the argument is not given or names no existing element.
struct Element {
    Variable* var = nullptr;
    int64_t index = 0;
};

Element referenced_by(int id) {
    Element e;
    if (!has_arg(id)) return e;
    const uint64_t refnum = uint64_t(arg(id).value);
    Variable* v = variable(uint32_t(refnum >> 32));
    e.index = int64_t(uint32_t(refnum));
    if (v && e.index < v->count) e.var = v;
    return e;
}

// False after error 108230 when the element's variable is not of the type.
bool of_type(const Element& e, uint8_t type) {
    if (!e.var || e.var->type == type) return true;
    error_positioned(ERR_REFERENCE_TYPE, 1);
    return false;
}

// Element k after e, when its variable has it.
std::string* text_at(const Element& e, int64_t k) {
    const size_t at = size_t(e.index + k);
    return e.var && e.index + k < e.var->count && at < e.var->texts.size() ? &e.var->texts[at] : nullptr;
}
int64_t* int_at(const Element& e, int64_t k) {
    const size_t at = size_t(e.index + k);
    return e.var && e.index + k < e.var->count && at < e.var->ints.size() ? &e.var->ints[at] : nullptr;
}

// ---- paths ---------------------------------------------------------------------------------------

// A path the game wrote (cp932, Windows separators) as a path on this machine. The second byte of
// a two-byte character may be 0x5C and is no separator.
std::string host_path(std::string_view cp932) { return platform::cp932_to_utf8(platform::with_separators(cp932, '/')); }

// A path of this machine as scripts read paths: cp932 with backslashes.
std::string script_path(std::string_view on_disk) {
    return platform::with_separators(platform::utf8_to_cp932(on_disk), '\\');
}

// The name SYSTEMCALL's refusals give: the command and its function number.
std::string refusing_command() {
    return std::string(command_name(SLOT_SYSTEMCALL)) + " " + std::to_string(arg_int(S::func, 0));
}

// A path of a function's string argument that the rule of storage/game_paths.h lets it use, or ""
// after the message.
std::string allowed_path(std::string_view cp932, PathUse use) {
    std::string name(cp932);
    slashes_to_backslashes(name);
    return script_disk_path(refusing_command(), name, use);
}

// ---- dates --------------------------------------------------------------------------------------

bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t days_in_month(int64_t y, int64_t m) {
    static constexpr int64_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : DAYS[m - 1];
}

bool calendar_date(int64_t y, int64_t m, int64_t d) {
    return y >= FIRST_YEAR && y <= LAST_YEAR && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Days from 1601-01-01 to a calendar date: the well-known count of days from 1970-01-01 to a
// civil date (March-based years, 400-year eras), moved to the earlier epoch.
int64_t day_number(int64_t y, int64_t m, int64_t d) {
    constexpr int64_t MARCH_0000_TO_1970 = 719468;
    constexpr int64_t DAYS_1601_TO_1970 = 134774;
    y -= m <= 2;
    const int64_t era = y / 400;  // the years here are positive
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - MARCH_0000_TO_1970 + DAYS_1601_TO_1970;
}

// This year's anniversary of a date; 29 February falls on 1 March in a common year.
int64_t anniversary(int64_t year, int64_t m, int64_t d) {
    if (m == 2 && d == 29 && !leap_year(year)) return day_number(year, 3, 1);
    return day_number(year, m, d);
}

// ---- tokens -------------------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_byte(char c) {
    const uint8_t b = uint8_t(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || is_digit(c) || b == '_' || b >= 0x80;
}

// Bytes of the character at i: 2 for a lead byte with a byte after it, else 1.
size_t char_size(std::string_view s, size_t i) {
    return platform::is_lead_byte(uint8_t(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Position just after the "*/" that closes a comment, searched from `from`; npos without one.
size_t comment_end(std::string_view s, size_t from) {
    for (size_t i = from; i < s.size(); i += char_size(s, i))
        if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') return i + 2;
    return std::string_view::npos;
}

size_t text_end(std::string_view s, size_t open) {
    size_t j = open + 1;
    while (j < s.size() && s[j] != '"') {
        if (s[j] == '\\' && j + 1 < s.size()) ++j;  // the escaped character, whatever it is
        j += char_size(s, j);
    }
    return j < s.size() ? j + 1 : s.size();
}

size_t number_end(std::string_view s, size_t i) {
    const size_t n = s.size();
    size_t j = i;
    if (s[i] == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        j = i + 2;
        while (j < n && is_hex_digit(s[j])) ++j;
    } else {
        while (j < n && is_digit(s[j])) ++j;
        if (j < n && s[j] == '.')
            for (++j; j < n && is_digit(s[j]);) ++j;
        if (j < n && (s[j] == 'e' || s[j] == 'E')) {
            size_t k = j + 1;
            if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
            if (k < n && is_digit(s[k]))
                for (j = k; j < n && is_digit(s[j]);) ++j;
        }
    }
    // A malformed number ("12ab") stays one token.
    while (j < n && is_name_byte(s[j])) j += char_size(s, j);
    return j;
}

size_t word_end(std::string_view s, size_t i) {
    while (i < s.size() && is_name_byte(s[i])) i += char_size(s, i);
    return i;
}

size_t operator_end(std::string_view s, size_t i) {
    static constexpr std::string_view PAIRS[] = {
        "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    for (std::string_view p : PAIRS)
        if (s.substr(i, 2) == p) return i + 2;
    return i + char_size(s, i);
}

// ---- the dropped-file list ----------------------------------------------------------------------

void list_full_message() { text_box(EngineText::LIST_FULL, {int64_t(SYSCALL_LIST_LIMIT)}); }

void replace_dropped(std::vector<std::string> names) {
    ScopedLock lock(Lock::State);
    g_input.dropped = std::move(names);
}

// "name" ends with "." and the suffix, ignoring case; an empty suffix takes every name.
bool has_suffix(std::string_view name, std::string_view suffix) {
    if (suffix.empty()) return true;
    if (name.size() < suffix.size() + 1) return false;
    return name[name.size() - suffix.size() - 1] == '.' &&
           iequal_ascii(name.substr(name.size() - suffix.size()), suffix);
}

std::string folded(std::string s) {
    lower_ascii(s);
    return s;
}

// An option byte of g_system_options set by a function; the command goes on.
int set_option(uint8_t* option, uint8_t value) {
    *option = value;
    return 0;
}

// ---- the functions ------------------------------------------------------------------------------

int days_since() {
    return give_int(days_since_date(arg_int(S::n1, 0), arg_int(S::n2, 0), arg_int(S::n3, 0), local_now()));
}

int age() { return give_int(age_since_date(arg_int(S::n1, 0), arg_int(S::n2, 0), arg_int(S::n3, 0), local_now())); }

int local_time() {
    int64_t t = 0;
    intervals_since_1601(local_now(), &t);
    return give_int(t);
}

int removed_function(int64_t number) {
    platform::message_box("COM:" + std::to_string(number) + " Deleted.", "", platform::MB_OK);
    return 0;
}

int copy_out() {
    std::string name(arg_text(S::s1));
    lower_ascii(name);
    slashes_to_backslashes(name);
    if (allowed_path(name, PathUse::read).empty()) return 0;
    const std::string target = allowed_path(arg_text(S::s2), PathUse::write);
    if (target.empty()) return 0;
    FileRequest req;
    if (load_file(&req, name.c_str(), true, true) != 0) return -1;
    platform::write_disk_file(target, req.data.data(), req.data.size());
    return 0;
}

int write_text_file() {
    const std::string target = allowed_path(arg_text(S::s1), PathUse::write);
    if (target.empty()) return 0;
    std::string content(arg_text(S::s2));
    content.push_back('\n');
    platform::write_disk_file(target, content.data(), content.size());
    return 0;
}

int list_folder() {
    // Relative to the game folder whether or not the number argument asks for it: that is where
    // every relative path starts.
    std::string folder = allowed_path(arg_text(S::s1), PathUse::read);
    if (folder.empty()) return 0;
    const bool with_folders = arg_int(S::n2, 0) != 0;
    const std::string_view suffix = arg_text(S::s2);

    struct Entry {
        std::string name;  // cp932
        bool folder = false;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        entries.push_back({platform::utf8_to_cp932(it->path().filename().string()), it->is_directory(kind)});
    }
    // Directory order means nothing here; the names come sorted as a case-blind system lists them.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const std::string x = folded(a.name), y = folded(b.name);
        return x != y ? x < y : a.name < b.name;
    });

    std::vector<std::string> names;
    for (const Entry& e : entries) {
        if (e.folder ? !with_folders : !has_suffix(e.name, suffix)) continue;
        names.push_back(e.folder ? e.name + "/" : e.name);
        if (names.size() >= SYSCALL_LIST_LIMIT) {
            list_full_message();
            break;
        }
    }
    replace_dropped(std::move(names));
    return 0;
}

int tokenize() {
    const Element texts = referenced_by(S::n1), kinds = referenced_by(S::n2), state = referenced_by(S::n3);
    if (!of_type(texts, VT_TEXT) || !of_type(kinds, VT_INT) || !of_type(state, VT_INT)) return -1;
    int64_t* comment = int_at(state, 0);
    bool in_comment = comment && *comment != 0;
    const std::vector<SourceToken> tokens = tokenize_line(arg_text(S::s1), &in_comment);
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (std::string* t = text_at(texts, int64_t(k))) *t = tokens[k].text;
        if (int64_t* c = int_at(kinds, int64_t(k))) *c = tokens[k].kind;
    }
    if (comment) *comment = in_comment ? 1 : 0;
    return give_int(int64_t(tokens.size()));
}

int text_lengths() {
    const Element texts = referenced_by(S::n1), lengths = referenced_by(S::n2);
    if (!of_type(texts, VT_TEXT) || !of_type(lengths, VT_INT)) return -1;
    int64_t non_empty = 0;
    // The walk ends at the first empty text; a variable without one ends it at its last element.
    for (int64_t k = 0;; ++k) {
        const std::string* t = text_at(texts, k);
        if (!t) break;
        if (int64_t* n = int_at(lengths, k)) *n = int64_t(t->size());
        if (t->empty()) break;
        ++non_empty;
    }
    return give_int(non_empty);
}

int list_packs() {
    std::string wanted(arg_text(S::s1));
    slashes_to_backslashes(wanted);
    const std::string_view key = std::string_view(wanted).substr(0, 9);
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    bool full = false;
    const int r = visit_pack_entry_names([&](const std::string& name) {
        if (!iequal_ascii(std::string_view(name).substr(0, 9), key) || !seen.insert(folded(name)).second) return true;
        names.push_back(name);
        full = names.size() >= SYSCALL_LIST_LIMIT;
        return !full;
    });
    if (r != 0) return -1;
    if (full) list_full_message();
    replace_dropped(std::move(names));
    return 0;
}

int save_picker(bool png) {
    const std::string chosen =
        platform::pick_save_file(text_utf8(EngineText::SAVE_PICKER_TITLE), host_path(arg_text(S::s1)),
                                 png ? "PNG File(*.png)" : "BMP File(*.bmp)", png ? "*.png" : "*.bmp");
    allow_picked_path(script_path(chosen));  // the player chose it: the script may write there
    return give_text(script_path(chosen));
}

int folder_picker() {
    const std::string chosen =
        platform::pick_folder(platform::cp932_to_utf8(arg_text(S::s2)), host_path(arg_text(S::s1)));
    allow_picked_path(script_path(chosen));
    return give_text(script_path(chosen));
}

// Game paths keep starting from the game folder whatever the current folder is; the current folder
// is where started programs begin, and it may only move within the folders a game uses.
int change_folder() {
    const std::string folder = allowed_path(arg_text(S::s1), PathUse::read);
    platform::set_current_folder(folder);  // a folder that cannot be entered changes nothing
    return 0;
}

// The free space where the game writes: the named folder's when it is one the game uses, else
// (a drive name such as "C:\" has no meaning here) the save folder's.
int free_space() {
    std::string path = checked_disk_path(arg_text(S::s1), PathUse::read);
    if (path.empty()) path = checked_disk_path(g_save_settings.folder, PathUse::read);
    while (!path.empty() && !fs::exists(path) && path.find('/') != std::string::npos) path.erase(path.rfind('/'));
    if (path.empty()) path = ".";
    // The bytes this user may still write, as the free space a game asks for.
    return give_int(std::max<int64_t>(platform::free_disk_space(path), 0));
}

int pause_clocks(bool pause) {
    // Pausing twice would move the pause start and lose the paused time; resuming while running
    // would add time that never passed.
    if (pause && !g_run.paused) pause_scripts();
    if (!pause && g_run.paused) resume_scripts();
    return 0;
}

int open_document() {
    platform::open_with_desktop(host_path(arg_text(S::s1)));
    return 0;
}

}  // namespace

// ---- dates --------------------------------------------------------------------------------------

LocalDateTime local_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm t{};
    localtime_r(&ts.tv_sec, &t);
    return {t.tm_year + 1900,
            t.tm_mon + 1,
            t.tm_mday,
            t.tm_hour,
            t.tm_min,
            std::min(t.tm_sec, 59),
            int64_t(ts.tv_nsec / 1000000)};
}

bool intervals_since_1601(const LocalDateTime& t, int64_t* out) {
    if (!calendar_date(t.year, t.month, t.day) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
        t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999)
        return false;
    const int64_t seconds = ((day_number(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
    *out = (seconds * 1000 + t.millisecond) * 10000;
    return true;
}

int64_t days_since_date(int64_t year, int64_t month, int64_t day, const LocalDateTime& now) {
    int64_t from = 0, to = 0;
    if (!intervals_since_1601({year, month, day}, &from) || !intervals_since_1601(now, &to)) return 0;
    return (to - from) / INTERVALS_PER_DAY;  // truncates toward zero, as the count is defined
}

int64_t age_since_date(int64_t year, int64_t month, int64_t day, const LocalDateTime& now) {
    if (!calendar_date(year, month, day) || !calendar_date(now.year, now.month, now.day)) return -1;
    const int64_t today = day_number(now.year, now.month, now.day);
    if (day_number(year, month, day) > today) return -1;
    int64_t last = now.year;
    if (anniversary(last, month, day) > today) --last;
    return (last - year) * 1000 + (today - anniversary(last, month, day));
}

// ---- tokens -------------------------------------------------------------------------------------

std::vector<SourceToken> tokenize_line(std::string_view line, bool* in_comment) {
    std::vector<SourceToken> tokens;
    auto add = [&](size_t from, size_t to, SourceTokenKind kind) {
        tokens.push_back({std::string(line.substr(from, to - from)), kind});
    };
    const size_t n = line.size();
    size_t i = 0;
    if (*in_comment) {
        const size_t end = comment_end(line, 0);
        if (end == std::string_view::npos) {
            if (n > 0) add(0, n, TOKEN_COMMENT);
            return tokens;
        }
        add(0, end, TOKEN_COMMENT);
        *in_comment = false;
        i = end;
    }
    while (i < n) {
        const char c = line[i];
        const char next = i + 1 < n ? line[i + 1] : '\0';
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        size_t end;
        SourceTokenKind kind;
        if (c == ';' || (c == '/' && next == '/')) {
            end = n;
            kind = TOKEN_COMMENT;
        } else if (c == '/' && next == '*') {
            end = comment_end(line, i + 2);
            *in_comment = end == std::string_view::npos;
            if (*in_comment) end = n;
            kind = TOKEN_COMMENT;
        } else if (c == '"') {
            end = text_end(line, i);
            kind = TOKEN_TEXT;
        } else if (is_digit(c) || (c == '.' && is_digit(next))) {
            end = number_end(line, i);
            kind = TOKEN_NUMBER;
        } else if (is_name_byte(c)) {
            end = word_end(line, i);
            kind = TOKEN_WORD;
        } else {
            end = operator_end(line, i);
            kind = TOKEN_OPERATOR;
        }
        add(i, end, kind);
        i = end;
    }
    return tokens;
}

// ---- the text dialog --------------------------------------------------------------------------

namespace {

// The text the last text dialog kept (10205 reads it).
std::string g_dialog_text;

// 10201: a one-line text dialog, starting with s1; OK keeps the text and gives 1, Cancel 0.
int text_dialog() {
    BoxRequest q;
    q.input = true;
    q.initial = arg_text(S::s1);
    q.limit = SYSCALL_DIALOG_LIMIT;
    std::string typed;
    if (ask_box(q, &typed) != 1) return give_int(0);
    if (typed.size() > SYSCALL_DIALOG_KEPT) typed.resize(SYSCALL_DIALOG_KEPT);
    g_dialog_text = std::move(typed);
    return give_int(1);
}

}  // namespace

// ---- the command --------------------------------------------------------------------------------

// ---- the functions -------------------------------------------------------------------------------

int sys_ENGINE_CODE(int64_t) { return give_int(SYSCALL_ENGINE_CODE_VALUE); }
int sys_ZERO_A(int64_t) { return give_int(0); }
int sys_ZERO_B(int64_t) { return give_int(0); }
int sys_DAYS_SINCE(int64_t) { return days_since(); }
int sys_AGE(int64_t) { return age(); }
int sys_LOCAL_TIME(int64_t) { return local_time(); }
int sys_REMOVED_10(int64_t func) { return removed_function(func); }
int sys_REMOVED_30(int64_t func) { return removed_function(func); }
int sys_REMOVED_31(int64_t func) { return removed_function(func); }
int sys_COPY_OUT(int64_t) { return copy_out(); }
int sys_WRITE_TEXT_FILE(int64_t) { return write_text_file(); }
int sys_LIST_FOLDER(int64_t) { return list_folder(); }
int sys_TOKENIZE(int64_t) { return tokenize(); }
int sys_TEXT_LENGTHS(int64_t) { return text_lengths(); }
int sys_LIST_PACKS(int64_t) { return list_packs(); }
int sys_SAVE_BMP_PICKER(int64_t) { return save_picker(false); }
int sys_SAVE_PNG_PICKER(int64_t) { return save_picker(true); }
int sys_FOLDER_PICKER(int64_t) { return folder_picker(); }
int sys_SYSTEM_FOLDER(int64_t) { return give_text({}); }  // there is no Windows folder here
int sys_COMPOSE_DURING_MOVIE_ON(int64_t) { return set_option(&g_system_options.compose_during_movie, 1); }
int sys_COMPOSE_DURING_MOVIE_OFF(int64_t) { return set_option(&g_system_options.compose_during_movie, 0); }
int sys_DRAG_PAUSE_ON(int64_t) { return set_option(&g_system_options.pause_clocks_while_dragging, 1); }
int sys_DRAG_PAUSE_OFF(int64_t) { return set_option(&g_system_options.pause_clocks_while_dragging, 0); }
int sys_PAUSE_CLOCKS(int64_t) { return pause_clocks(true); }
int sys_RESUME_CLOCKS(int64_t) { return pause_clocks(false); }
int sys_PACKED_GAME(int64_t) { return give_int(packed_game() ? 1 : 0); }
int sys_CHANGE_FOLDER(int64_t) { return change_folder(); }
int sys_FREE_SPACE(int64_t) { return free_space(); }
int sys_ADMINISTRATOR(int64_t) { return give_int(platform::running_as_administrator() ? 1 : 0); }
int sys_DELETE_DEBUG_LOG(int64_t) {
    delete_debug_log();
    return 0;
}
int sys_WRITE_DEBUG_LOG(int64_t) {
    debug_log_line(arg_text(S::s1));
    return 0;
}
int sys_SHOW_MAIN_WINDOW(int64_t) {
    show_window(0, true);
    return 0;
}
int sys_HIDE_MAIN_WINDOW(int64_t) {
    show_window(0, false);
    return 0;
}
int sys_OPEN_DOCUMENT(int64_t) { return open_document(); }
int sys_TEXT_DIALOG(int64_t) { return text_dialog(); }
int sys_DIALOG_TEXT(int64_t) { return give_text(g_dialog_text); }
int sys_EDIT_OPEN(int64_t) {
    open_edit_field(arg_text(S::s1), arg_int(S::n1, 0), arg_int(S::n2, 0), arg_int(S::n3, 0), arg_int(S::n4, 0));
    return 0;
}
int sys_EDIT_CLOSE(int64_t) {
    close_edit_field();
    return 0;
}
int sys_EDIT_SET_TEXT(int64_t) {
    set_edit_field_text(arg_text(S::s1));
    return 0;
}
int sys_EDIT_TEXT(int64_t) { return give_text_or_zero(edit_field_text()); }
int sys_EDIT_FOCUS(int64_t) {
    focus_edit_field(true);
    return 0;
}
int sys_EDIT_UNFOCUS(int64_t) {
    focus_edit_field(false);
    return 0;
}
// 33, 36 and 37 only tidy their text; the frames are composed by the CPU, so there is no render
// target to debug; and the optional helper library is never loaded here.
int sys_NOTHING_33(int64_t) { return 0; }
int sys_NOTHING_36(int64_t) { return 0; }
int sys_NOTHING_37(int64_t) { return 0; }
int sys_RENDER_TARGET_ON(int64_t) { return 0; }
int sys_RENDER_TARGET_OFF(int64_t) { return 0; }
int sys_HELPER_ENTRY_1(int64_t) { return 0; }
int sys_HELPER_ENTRY_2(int64_t) { return 0; }

namespace {

struct SysCall {
    int64_t number;
    int (*run)(int64_t func);
};

constexpr SysCall kSysCalls[] = {
#define ZV_SYSCALL(number, NAME, about) {number, sys_##NAME},
#include "formats/systemcalls.inc"
#undef ZV_SYSCALL
};

constexpr bool in_number_order() {
    for (size_t i = 1; i < std::size(kSysCalls); ++i)
        if (kSysCalls[i - 1].number >= kSysCalls[i].number) return false;
    return true;
}
static_assert(in_number_order(), "formats/systemcalls.inc lists the functions in number order");

}  // namespace

int cmd_SYSTEMCALL() {
    if (fetch_arguments(SLOT_SYSTEMCALL) != 0) return -1;
    const int64_t func = arg_int(S::func, 0);
    const SysCall* end = std::end(kSysCalls);
    const SysCall* f =
        std::lower_bound(std::begin(kSysCalls), end, func, [](const SysCall& c, int64_t n) { return c.number < n; });
    return f != end && f->number == func ? f->run(func) : 0;  // numbers without a function do nothing
}

}  // namespace zv
