/*
 * Writes debug log lines under one lock that also guards the first-write flag and the run's byte
 * total. write_log_line prepares the file once per run with an optional deletion and a timestamp
 * header, appends the line, and adds the over-budget warning. The total grows only through
 * add_debug_log_total, which debug_log_line calls with each result.
 */
#include "diagnostics/debug_log.h"

#include <mutex>

#include <cerrno>
#include <cstdio>

#include "core/engine_texts.h"
#include "core/errors.h"
#include "core/host.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sync.h"

namespace zv {

namespace {

// Guards the file, the first-write flag and the total: loader threads may log as well.
platform::CriticalSection g_log_lock;
bool g_first_write = true;
int64_t g_total = 0;

constexpr std::string_view RULE = "//----------------------------------------------------------------------------";

// Appends text and a line feed in binary; returns the bytes that reached the file.
int64_t append_line(const std::string& path, std::string_view text) {
    // The file is opened and closed for each line, so nothing stays buffered between calls; a file
    // that cannot be opened or closed counts as 0 bytes.
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return 0;
    int64_t written = text.empty() ? 0 : int64_t(std::fwrite(text.data(), 1, text.size(), f));
    // The line feed is counted on its own: "abc" adds 4 bytes.
    if (std::fputc('\n', f) != EOF) written += 1;
    if (std::fclose(f) != 0) return 0;
    return written;
}

}  // namespace

std::string debug_log_path(std::string_view file_name) {
    std::string path = host().game_folder;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(file_name);
    return path;
}

std::string debug_log_header(const std::tm& t) {
    static const std::string square = platform::utf8_to_cp932("■");
    char stamp[64];
    // The year is cut to two digits and tm_mon is 0-based, hence the +1.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d time=%02d:%02d:%02d", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string header(RULE);
    header += "\n//";
    header += square;
    header += stamp;
    header += '\n';
    header += RULE;
    return header;
}

int64_t write_log_line(std::string_view file_name, bool delete_first, std::string_view text) {
    const std::string path = debug_log_path(file_name);
    int64_t appended = 0;
    bool over_budget;
    std::string warning;
    {
        std::lock_guard<platform::CriticalSection> lock(g_log_lock);
        // The check uses the total from before this line, and this call's bytes count only once
        // the caller adds them, so the line that crosses the budget gets no warning.
        over_budget = DEBUG_LOG_BUDGET - g_total <= 0;
        if (g_first_write) {
            // Deletion happens only on the first write, so later lines of the run append to the
            // fresh file.
            if (delete_first) std::remove(path.c_str());
            std::time_t now = std::time(nullptr);
            std::tm local{};
            // The reentrant form is used because other threads may log at the same time.
            localtime_r(&now, &local);
            appended += append_line(path, debug_log_header(local));
            g_first_write = false;
        }
        appended += append_line(path, text);
        if (over_budget) {
            warning = format_text(EngineText::LOG_TOO_LARGE, {file_name});
            appended += append_line(path, warning);
        }
    }
    // The box is shown outside the lock so that other threads can go on logging meanwhile.
    if (over_budget) platform::message_box(warning, "", platform::MB_OK);
    return appended;
}

int64_t debug_log_line(std::string_view text) {
    int64_t n = write_log_line(DEBUG_LOG_FILE, true, text);
    add_debug_log_total(n);
    return n;
}

int delete_debug_log() {
    const std::string path = debug_log_path(DEBUG_LOG_FILE);
    std::lock_guard<platform::CriticalSection> lock(g_log_lock);
    // A missing file counts as deleted; any other removal failure gives -1.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

int64_t debug_log_total() {
    std::lock_guard<platform::CriticalSection> lock(g_log_lock);
    return g_total;
}

void add_debug_log_total(int64_t bytes) {
    std::lock_guard<platform::CriticalSection> lock(g_log_lock);
    g_total += bytes;
}

void reset_debug_log(int64_t total) {
    std::lock_guard<platform::CriticalSection> lock(g_log_lock);
    // The next write again deletes the file when asked and writes the header.
    g_first_write = true;
    g_total = total;
}

}  // namespace zv
