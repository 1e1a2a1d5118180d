/*
 * Places copies of a program in a directory chosen by the test and runs them through run, with
 * wine and its variables added when needed. hostPath translates Linux paths into the form such a
 * program sees.
 */
#include "support/RunCopy.h"

#include <cstdlib>
#include <filesystem>

namespace krtest {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

}  // namespace

std::string copyProgramTo(const std::string& programPath, const std::string& dir) {
    namespace fs = std::filesystem;
    const fs::path target = fs::path(dir) / fs::path(programPath).filename();
    fs::copy_file(programPath, target, fs::copy_options::overwrite_existing);
    // Replaces the copied mode with 0755, so other users can run it too.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return target.string();
}

RunResult runCopy(const std::string& program, const RunOptions& options) {
    if (!underWine()) return run(program, options);
    RunOptions o = options;
    o.env["WINEPREFIX"] = winePrefix();
    o.env["WINEDEBUG"] = "-all";
    if (o.env.find("HOME") == o.env.end()) o.env["HOME"] = envOr("HOME", "/root");
    // Goes after the caller's own wrapper, which therefore starts wine.
    o.prefix.push_back("/usr/bin/wine");
    return run(program, o);
}

std::string winePrefix() { return envOr("WINEPREFIX", KR_TEST_WINE_PREFIX); }

std::string hostPath(const std::string& linuxPath) {
    if (!underWine()) return linuxPath;
    // "/tmp/a" becomes "Z:\tmp\a".
    std::string p = "Z:" + linuxPath;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

}  // namespace krtest
