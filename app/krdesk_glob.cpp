// Glob listing below a block directory and the copy of one collected item.
#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "app/krdesk_projkr.h"
#include "utils/FnmatchCompat.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace fs = std::filesystem;

namespace krkit {

namespace {

using NativeString = fs::path::string_type;
using NativeChar = fs::path::value_type;

constexpr NativeChar kSep = fs::path::preferred_separator;

bool isSepChar(NativeChar c) {
    return c == static_cast<NativeChar>('/') || c == static_cast<NativeChar>('\\');
}

// The walked directory's text with one separator appended (unless it ends in one).
NativeString basePrefix(const fs::path& dir) {
    NativeString base = dir.native();
    if (base.empty() || base.back() != kSep) base.push_back(kSep);
    return base;
}

// An entry's path relative to the walk's base, or its last component when
// the path does not start with the base.
NativeString relativeTo(const NativeString& base, const fs::path& entry) {
    const NativeString& p = entry.native();
    if (p.size() >= base.size() && p.compare(0, base.size(), base) == 0) {
        return p.substr(base.size());
    }
    return entry.filename().native();
}

// Nothing there at all (a dangling link counts as something when
// `followLinks` is false). Errors other than "not found" are failures.
bool queryStatus(const fs::path& p, bool followLinks, fs::file_status& st) {
    std::error_code ec;
    st = followLinks ? fs::status(p, ec) : fs::symlink_status(p, ec);
    if (ec && st.type() != fs::file_type::not_found) return false;
    return true;
}

bool createParents(const fs::path& p) {
    fs::path parent = p.parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    return !ec;
}

// True when `inner` is `outer` or lies below it (links resolved).
bool isInside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    fs::path b = fs::weakly_canonical(outer, ec);
    if (ec) return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// The path a target is named by, without trailing separators.
fs::path withoutTrailingSeparators(const fs::path& p) {
    NativeString text = p.native();
    while (text.size() > 1 && isSepChar(text.back())) text.pop_back();
    return fs::path(text);
}

// The old item stays whole until the new file is complete.
bool copyFileReplacing(const fs::path& source, const fs::path& target, std::error_code& ec) {
    if (Platform::copyFileSafely(source, target, Platform::CopyRule::ReplaceItem, ec)) return true;
    // The parents are made only when they are missing: collect's results
    // directory is there already, and the copy need not ask.
    if (ec != std::errc::no_such_file_or_directory) return false;
    fs::file_status st;
    if (!queryStatus(source, true, st) || st.type() == fs::file_type::not_found || !createParents(target))
        return false;
    return Platform::copyFileSafely(source, target, Platform::CopyRule::ReplaceItem, ec);
}

}  // namespace

std::string normalizeToSlash(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    std::size_t start = 0;
    while (text.size() - start > 1 && text[start] == '.' && text[start + 1] == '/') start += 2;
    while (start < text.size() && text[start] == '/') ++start;
    return text.substr(start);
}

std::vector<std::string> listFilesByGlob(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> result;
    if (pattern.empty()) return result;

    std::string p = normalizeToSlash(pattern);
    bool directoriesOnly = false;
    while (!p.empty() && p.back() == '/') {
        p.pop_back();
        directoriesOnly = true;
    }
    if (p.empty()) return result;

    if (p.find('/') == std::string::npos) {
        std::vector<std::string> names = PathUtils::listFiles(directory, p);
        if (!directoriesOnly) return names;
        for (const std::string& n : names) {
            if (PathUtils::directoryExists(PathUtils::joinListedName(directory, n))) result.push_back(n);
        }
        return result;
    }

    fs::path dir;
    if (!Platform::toFsPath(directory, dir)) return result;
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || ec) return result;

    const NativeString base = basePrefix(dir);
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        const fs::path& entryPath = it->path();
        std::string rel = Platform::slashFormOfListed(fs::path(relativeTo(base, entryPath)));
        if (fnmatch_compat_detail::matchListedName(p.c_str(), rel.c_str(), fnmatch_compat_detail::FNM_PATHNAME)) {
            bool keep = true;
            if (directoriesOnly) {
                fs::file_status st;
                if (!queryStatus(entryPath, true, st)) break;
                keep = st.type() == fs::file_type::directory;
            }
            if (keep) result.push_back(rel);
        }
        if (Platform::isLink(*it)) it.disable_recursion_pending();
        it.increment(ec);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

bool copyRecursive(const fs::path& source, const fs::path& target, bool overwrite) {
    std::error_code ec;
    // Most items are files: the copy itself tells what the source is, so
    // only a directory (or a link to one) asks again below.
    if (overwrite) {
        if (copyFileReplacing(source, target, ec)) return true;
        if (ec != std::errc::is_a_directory) return false;
    }
    fs::file_status own;
    if (!queryStatus(source, false, own) || own.type() == fs::file_type::not_found) return false;
    // Only a link needs the second query for what it leads to.
    fs::file_status st = own;
    if (own.type() == fs::file_type::symlink &&
        (!queryStatus(source, true, st) || st.type() == fs::file_type::not_found))
        return false;

    if (st.type() == fs::file_type::regular || own.type() == fs::file_type::symlink) {
        // A link to a directory lands here too; the copy refuses it.
        if (!overwrite) {
            fs::file_status t;
            if (!queryStatus(target, false, t) || t.type() != fs::file_type::not_found) return false;
        }
        return copyFileReplacing(source, target, ec);
    }
    if (st.type() != fs::file_type::directory) return false;

    // A target inside the source would be walked while it is being filled.
    if (isInside(target, source)) return false;

    fs::file_status t;
    if (!queryStatus(target, false, t)) return false;
    const bool targetExists = t.type() != fs::file_type::not_found;
    if (targetExists && !overwrite) return false;
    if (!createParents(withoutTrailingSeparators(target))) return false;

    // The new tree is staged beside the old one and takes its place whole.
    return Platform::replaceTree(source, withoutTrailingSeparators(target), ec);
}

}  // namespace krkit
