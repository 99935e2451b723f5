#include "platform/pickers.h"

#include <vector>

#include "platform/desktop_apps.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zv::platform {

namespace {

std::string run_zenity(const std::vector<std::string>& args) {
    // A picker is a box: nobody answers it in an unattended run, where it is taken as cancelled.
    if (!desktop_helpers_allowed() || unattended()) return {};
    const std::string zenity = find_program("zenity");
    if (zenity.empty()) return {};
    std::string output;
    if (!program_output(zenity, args, &output)) return {};  // cancelled, or zenity failed
    // The path a picker printed: its first line.
    return output.substr(0, output.find_first_of("\r\n"));
}

// zenity opens inside a folder only when the name ends with '/'.
std::string folder_start(std::string start) {
    if (!start.empty() && start.back() != '/' && is_disk_folder(start)) start.push_back('/');
    return start;
}

}  // namespace

bool desktop_helpers_allowed() { return !headless() && display_named(); }

std::string pick_save_file(const std::string& title, const std::string& start, const std::string& filter_label,
                           const std::string& filter_pattern) {
    // "--name=value" keeps a value that starts with '-' from reading as an option.
    std::vector<std::string> args = {"--file-selection", "--save", "--title=" + title,
                                     "--file-filter=" + filter_label + " | " + filter_pattern};
    if (!start.empty()) args.push_back("--filename=" + folder_start(start));
    return run_zenity(args);
}

std::string pick_folder(const std::string& title, const std::string& start) {
    std::vector<std::string> args = {"--file-selection", "--directory", "--title=" + title};
    if (!start.empty()) args.push_back("--filename=" + folder_start(start));
    return run_zenity(args);
}

bool open_with_desktop(const std::string& target) {
    if (target.empty() || !desktop_helpers_allowed()) return false;
    const std::string opener = find_program("xdg-open");
    if (opener.empty()) return false;
    // Not waited for: start_process reaps it in the background when it ends.
    return start_process(opener, {target}, false, nullptr);
}

}  // namespace zv::platform
