#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "utils/FnmatchCompat.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace fs = std::filesystem;

namespace PathUtils {

namespace {

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool openDirectory(const std::string& dir, fs::directory_iterator& it) {
    fs::path p;
    if (!Platform::toFsPath(dir, p)) return false;
    std::error_code ec;
    if (!fs::is_directory(p, ec) || ec) return false;
    it = fs::directory_iterator(p, ec);
    return !ec;
}

// `active` holds the directories on the current descent, so a symbolic link
// back to one of them is not walked again (it would never end).
bool findFilesIn(const std::string& dir, const std::string& wantedExt,
                 std::vector<std::string>& out, bool recursive, std::set<fs::path>& active) {
    fs::directory_iterator it;
    if (!openDirectory(dir, it)) return false;

    fs::path here;
    std::error_code ec;
    if (recursive && Platform::toFsPath(dir, here)) {
        here = fs::canonical(here, ec);
        if (ec) here.clear();
    }
    const bool entered = !here.empty() && active.insert(here).second;
    if (recursive && !here.empty() && !entered) return true;  // already being walked

    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = Platform::fromFsPath(it->path().filename());
        const std::string path = joinPath(dir, name);
        std::error_code sec;
        const bool isDir = it->is_directory(sec) && !sec;
        if (isDir) {
            if (recursive) findFilesIn(path, wantedExt, out, true, active);
            continue;
        }
        if (wantedExt.empty() || asciiLower(getExtension(name)) == wantedExt) out.push_back(path);
    }
    if (entered) active.erase(here);
    return true;
}

}  // namespace

std::vector<std::string> listFiles(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> names;
    fs::directory_iterator it;
    if (!openDirectory(dir, it)) return names;
    std::error_code ec;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = Platform::fromFsPath(it->path().filename());
        if (pattern == "*" ||
            fnmatch_compat_detail::matchHere(pattern.c_str(), name.c_str(),
                                             fnmatch_compat_detail::FNM_PATHNAME)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool findFiles(const std::string& dir, const std::string& ext, std::vector<std::string>& out,
               bool recursive) {
    std::set<fs::path> active;
    return findFilesIn(dir, asciiLower(ext), out, recursive, active);
}

}  // namespace PathUtils
