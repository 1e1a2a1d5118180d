/*
 * Lists directories in three ways: names matching a glob, files below a directory by extension,
 * and a step-by-step depth-first walk. The last two read each directory whole through
 * orderedEntries, so they share its order; listFiles iterates by itself and sorts its names.
 * findFiles recurses and follows links to directories, guarding against loops, whereas OrderedWalk
 * keeps its own stack of levels and does not enter links.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "utils/FnmatchCompat.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace fs = std::filesystem;

namespace PathUtils {

namespace {

// Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unaltered.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool isListableDirectory(const std::string& dir, fs::path& p) {
    if (!Platform::toFsPath(dir, p)) return false;
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

bool openDirectory(const std::string& dir, fs::directory_iterator& it) {
    fs::path p;
    if (!Platform::toFsPath(dir, p)) return false;
    // Opening it tells whether it is a directory; no status query first.
    std::error_code ec;
    it = fs::directory_iterator(p, ec);
    return !ec;
}

// `active` holds the directories on the current descent, so a symbolic link
// back to one of them is not walked again (it would never end).
bool findFilesIn(const std::string& dir, const std::string& wantedExt,
                 std::vector<std::string>& out, bool recursive, std::set<fs::path>& active) {
    fs::path fsDir;
    if (!isListableDirectory(dir, fsDir)) return false;
    std::error_code ec;
    const std::vector<fs::directory_entry> entries = orderedEntries(fsDir, ec);
    // A listing that broke off partway is still used; only one that gave nothing counts as a
    // failure.
    if (ec && entries.empty()) return false;

    fs::path here;
    if (recursive) {
        // The canonical path has its links resolved, so a directory reached under two names has
        // one key. With "d/loop" linking to "d", the second visit finds "d" in `active` and adds
        // nothing.
        here = fs::canonical(fsDir, ec);
        if (ec) here.clear();
    }
    const bool entered = !here.empty() && active.insert(here).second;
    if (recursive && !here.empty() && !entered) return true;  // already being walked

    for (const fs::directory_entry& e : entries) {
        const std::string name = Platform::fromFsPath(e.path().filename());
        const std::string path = joinListedName(dir, name);
        std::error_code sec;
        const bool isDir = e.is_directory(sec) && !sec;
        if (isDir) {
            // The result is ignored on purpose of the search going on: a subdirectory that cannot
            // be listed does not fail the whole call.
            if (recursive) findFilesIn(path, wantedExt, out, true, active);
            continue;
        }
        if (wantedExt.empty() || asciiLower(listedExtension(name)) == wantedExt) out.push_back(path);
    }
    // Taken out on the way back, so only loops are cut: a directory linked from two separate
    // places is searched under both paths.
    if (entered) active.erase(here);
    return true;
}

}  // namespace

std::string listedExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return name.substr(dot);
}

std::vector<std::string> listFiles(const std::string& dir, const std::string& pattern) {
    std::vector<std::string> names;
    fs::directory_iterator it;
    if (!openDirectory(dir, it)) return names;
    std::error_code ec;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = Platform::fromFsPath(it->path().filename());
        // "*" skips the matcher and takes each name. Subdirectories are listed too, as nothing
        // here looks at the entry's type.
        if (pattern == "*" ||
            fnmatch_compat_detail::matchListedName(pattern.c_str(), name.c_str(),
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

std::vector<fs::directory_entry> orderedEntries(const fs::path& dir, std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (!Platform::sortsDirectoryListings()) return entries;

    // Each name is extracted once and sorted along with its entry, instead of being rebuilt in
    // every comparison. The entries are moved out and then back into the same slots.
    std::vector<std::pair<fs::path::string_type, fs::directory_entry>> keyed;
    keyed.reserve(entries.size());
    for (fs::directory_entry& e : entries) keyed.emplace_back(e.path().filename().native(), std::move(e));
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
    return entries;
}

OrderedWalk::OrderedWalk(const fs::path& root, std::error_code& ec) {
    Level top;
    top.entries = orderedEntries(root, ec);
    // An empty level is never pushed, here or in increment, so entry() has something to refer to
    // whenever atEnd() is false.
    if (!ec && !top.entries.empty()) levels_.push_back(std::move(top));
}

const fs::directory_entry& OrderedWalk::entry() const {
    const Level& level = levels_.back();
    return level.entries[level.at];
}

void OrderedWalk::increment(std::error_code& ec) {
    ec.clear();
    if (levels_.empty()) return;
    // Reads the flag and sets it back to true, so skipChildren() holds for one step only.
    if (std::exchange(enter_, true)) {
        // The listing's own type where it has one; an entry whose type cannot
        // be read (removed meanwhile, say) is not entered. Only a directory
        // is asked whether it is a link: on Windows that is a system call.
        const fs::directory_entry& current = entry();
        std::error_code typeEc;
        const bool isDir = current.is_directory(typeEc) && !typeEc && !Platform::isLink(current);
        if (isDir) {
            Level next;
            next.entries = orderedEntries(current.path(), ec);
            if (ec) {
                levels_.clear();
                return;
            }
            if (!next.entries.empty()) {
                // The new level starts at index 0, its first child. `current` refers into levels_,
                // and this push may move the levels, so it must not be used afterwards. An empty
                // directory is not pushed and falls through to the advance below, which moves to
                // the next sibling or pops finished levels until a parent has one.
                levels_.push_back(std::move(next));
                return;
            }
        }
    }
    while (!levels_.empty() && ++levels_.back().at == levels_.back().entries.size()) levels_.pop_back();
}

}  // namespace PathUtils
