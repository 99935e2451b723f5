#include "storage/compiler_link.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "core/engine_texts.h"
#include "core/errors.h"
#include "core/host.h"
#include "core/run_state.h"
#include "formats/bytes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "storage/pack.h"

namespace zv {

namespace {

constexpr uint32_t POLL_MS = 10;
constexpr uint32_t COMPILER_TIME_LIMIT_MS = 300 * 1000;  // a compile of any real game takes seconds
constexpr size_t SHOWN_ERROR_BYTES = 1000;               // the start-up box takes 1023

// The compiler process as the engine sees it. A watcher thread waits for the process, so the
// engine can poll whether it has ended; the state outlives the engine's wait when the compiler
// hangs (the thread then goes on waiting, detached).
struct CompilerProcess {
    enum State { RUNNING, ENDED, NOT_STARTED };
    std::atomic<int> state{RUNNING};
};

std::shared_ptr<CompilerProcess> start_compiler(const std::string& path, const std::vector<std::string>& args) {
    auto process = std::make_shared<CompilerProcess>();
    try {
        std::thread([process, path, args] {
            int code = 0;
            bool started = platform::start_process(path, args, true, &code);
            process->state.store(started ? CompilerProcess::ENDED : CompilerProcess::NOT_STARTED);
        }).detach();
    } catch (...) {
        process->state.store(CompilerProcess::NOT_STARTED);
    }
    return process;
}

int communication_failed() {
    startup_message("", text_utf8(EngineText::COMPILER_LINK_FAILED));
    return -1;
}

bool timed_out(uint32_t start) { return platform::real_time_get_time() - start >= COMPILER_TIME_LIMIT_MS; }

// The compiler's error text cut to what the start-up box shows: whole lines while they fit, and
// never half a UTF-8 character.
std::string shown_error_text(const std::vector<uint8_t>& data) {
    std::string text(data.begin(), data.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() <= SHOWN_ERROR_BYTES) return text;
    size_t cut = text.rfind('\n', SHOWN_ERROR_BYTES);
    if (cut == std::string::npos || cut == 0) {
        cut = SHOWN_ERROR_BYTES;
        while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    }
    return text.substr(0, cut);
}

// The folder the compiler names at LINK_FOLDER: a string that ends inside the block and names an
// existing folder; "" otherwise.
std::string returned_folder(const platform::SharedMemory& head) {
    const char* begin = reinterpret_cast<const char*>(head.data()) + LINK_FOLDER;
    const void* end = std::memchr(begin, 0, head.size() - LINK_FOLDER);
    if (!end || end == begin) return "";
    std::string folder(begin, static_cast<const char*>(end));
    return platform::is_disk_folder(folder) ? folder : "";
}

// Entry names in the file access layer's normal form: lower case, backslash-separated.
std::vector<MemoryFile> game_files(std::vector<MemoryFile> entries, std::vector<uint8_t>* error_text) {
    std::vector<MemoryFile> files;
    for (MemoryFile& e : entries) {
        if (e.name == LINK_ERROR_ENTRY) {
            *error_text = std::move(e.data);
            continue;
        }
        lower_ascii(e.name);
        slashes_to_backslashes(e.name);
        files.push_back(std::move(e));
    }
    return files;
}

bool any_pack() {
    bool found = false;
    int r = visit_pack_entry_names([&](const std::string&) {
        found = true;
        return false;
    });
    // A pack that cannot be walked is still a pack.
    return found || r != 0;
}

// Polls until the compiler has said it is ready: 0; 1 when it ended first or the engine is
// closing; 2 when it took longer than the time limit; -1 when it could not be started.
int wait_until_ready(const platform::SharedMemory& head, const CompilerProcess& process, uint32_t start) {
    for (;;) {
        if (g_run.quit) return 1;
        uint32_t ready = 0;
        head.load_u32(LINK_READY, &ready);
        if (ready == 1) return 0;
        int state = process.state.load();
        if (state == CompilerProcess::NOT_STARTED) return -1;
        if (state == CompilerProcess::ENDED) {
            // It may have answered just before it ended.
            head.load_u32(LINK_READY, &ready);
            return ready == 1 ? 0 : 1;
        }
        if (timed_out(start)) return 2;
        platform::real_sleep_ms(POLL_MS);
    }
}

// Polls until the compiler has ended: true; false when it took longer than the time limit or the
// engine is closing.
bool wait_until_ended(const CompilerProcess& process, uint32_t start) {
    while (process.state.load() == CompilerProcess::RUNNING) {
        if (timed_out(start) || g_run.quit) return false;
        platform::real_sleep_ms(POLL_MS);
    }
    return true;
}

// Takes the files and the folder once the compiler has ended: 0, or -1 after the message.
int take_results(platform::SharedMemory& head, const platform::SharedMemory& body, uint32_t count) {
    std::vector<MemoryFile> entries;
    // The walk copies every entry out of the block, checking each length against its end.
    if (!parse_link_entries(body.data(), body.size(), count, &entries)) return communication_failed();
    std::vector<uint8_t> error_text;
    std::vector<MemoryFile> files = game_files(std::move(entries), &error_text);
    uint32_t result = 0;
    head.load_u32(LINK_RESULT, &result);
    if (result != 1) {
        if (!error_text.empty()) startup_message("", shown_error_text(error_text));
        return -1;
    }
    std::string folder = returned_folder(head);
    if (!platform::set_current_folder(folder)) return communication_failed();
    platform::set_game_root(folder);
    set_memory_files(std::move(files));
    return 0;
}

}  // namespace

bool parse_link_entries(const uint8_t* block, size_t size, uint32_t count, std::vector<MemoryFile>* out) {
    out->clear();
    std::vector<MemoryFile> entries;
    size_t pos = 0;
    auto take_length = [&](uint32_t* n) {
        if (size - pos < 4) return false;
        *n = load_le32(block + pos);
        pos += 4;
        return *n <= size - pos;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0, m = 0;
        if (!take_length(&n) || n == 0) return false;
        std::string name(reinterpret_cast<const char*>(block + pos), n);
        pos += n;
        if (!take_length(&m)) return false;
        entries.push_back({std::move(name), std::vector<uint8_t>(block + pos, block + pos + m)});
        pos += m;
    }
    *out = std::move(entries);
    return true;
}

bool wants_compiler_link(bool forced) {
    if (host().self_contained || any_pack()) return false;
    if (forced) return true;
    return !script_sources(host().game_folder).empty() && !platform::is_folder("zvbin");
}

std::string link_compiler_path() {
    std::string own = platform::resolve_path("system\\ZADev\\ZADev");
    if (!own.empty() && platform::file_exists("system\\ZADev\\ZADev")) return own;
    return host().exe_folder + "zvcompile";
}

int run_compiler_link(const std::string& compiler, const std::string& game_folder, const std::string& suffix,
                      const std::string& messages) {
    platform::SharedMemory head, body;
    // The folder field runs from offset 132 to the end of a 1024-byte block, so the block is made
    // that big before it is cleared.
    if (game_folder.size() >= LINK_BLOCK_SIZE - LINK_FOLDER ||
        !head.create(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME, suffix), LINK_BLOCK_SIZE))
        return communication_failed();
    std::memset(head.data(), 0, head.size());
    head.store_u32(LINK_MAGIC_AT, LINK_MAGIC);
    std::memcpy(head.data() + LINK_FOLDER, game_folder.data(), game_folder.size());

    std::vector<std::string> args = {"zv"};
    if (!messages.empty()) args.insert(args.end(), {"--messages", messages});
    if (!suffix.empty()) args.push_back(suffix);
    std::shared_ptr<CompilerProcess> process = start_compiler(compiler, args);
    const uint32_t start = platform::real_time_get_time();
    int ready = wait_until_ready(head, *process, start);
    if (ready < 0) {
        startup_message("", text_utf8(EngineText::COMPILER_START_FAILED));
        return -1;
    }
    if (ready == 1) return -1;  // the compiler ended without answering: it has said why, if at all
    if (ready == 2) return communication_failed();

    uint32_t count = 0, size = 0;
    head.load_u32(LINK_COUNT, &count);
    head.load_u32(LINK_SIZE, &size);
    if (size == 0) size = LINK_EMPTY_SIZE;
    // Every entry takes at least 9 bytes (two lengths and a name).
    if (size > LINK_MAX_SIZE || count > size / 9 ||
        !body.create(platform::compiler_block_name(platform::COMPILER_BLOCK_NAME2, suffix), size))
        return communication_failed();
    std::memset(body.data(), 0, body.size());
    head.store_u32(LINK_GO, 1);
    if (!wait_until_ended(*process, start)) return g_run.quit ? -1 : communication_failed();
    return take_results(head, body, count);
}

}  // namespace zv
