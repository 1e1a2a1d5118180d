/*
 * Turns path strings into other path strings, and reads, writes, creates and moves the files such
 * strings name. The text half works on bytes alone and leaves the disk out of it, except that
 * getAbsolutePath needs the working directory. The disk half first converts the string with
 * Platform::toFsPath and returns false when that refuses. Higher steps build on lower ones:
 * readTextFile filters what readFileToString gives, and moveFile falls back on readFileToString
 * and writeStringToFile. The state kept here between calls is the set of UTF-16 files already
 * reported.
 */
#include "utils/PathUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <system_error>

#include "utils/Platform.h"

namespace fs = std::filesystem;

namespace PathUtils {

namespace {

// The separator every joined or normalised path is written with: "\\" on
// Windows, "/" on Linux, so that a printed path can be pasted into a shell.
constexpr char kSep = static_cast<char>(fs::path::preferred_separator);

bool isSep(char c) { return c == '/' || c == '\\'; }

// A byte search is enough: both separators are ASCII, and no byte of a multi-byte UTF-8 character
// has an ASCII value.
std::size_t lastSep(const std::string& s) { return s.find_last_of("/\\"); }

// `st` means something only when this returns true. An empty path, one that cannot be converted
// and a failed query all give false, so the tests built on it need no error handling of their own.
bool statusOf(const std::string& path, fs::file_status& st) {
    fs::path p;
    if (path.empty() || !Platform::toFsPath(path, p)) return false;
    std::error_code ec;
    st = fs::status(p, ec);
    return !ec;
}

enum class AbsForm { Relative, Drive, TwoBackslash, RootSlash };

// The order matters: the drive test comes first and looks only at the second byte, so "D:a" is a
// Drive path although no separator follows the colon. Whether a leading slash makes a path
// absolute is left to Platform, since it does on Linux and not on Windows.
AbsForm absoluteForm(const std::string& path) {
    if (path.size() >= 2) {
        if (path[1] == ':') return AbsForm::Drive;
        if (path[0] == '\\' && path[1] == '\\') return AbsForm::TwoBackslash;
    }
    if (Platform::hasRootSlashPrefix(path)) return AbsForm::RootSlash;
    return AbsForm::Relative;
}

}  // namespace

std::string joinPath(const std::string& head, const std::string& tail) {
    if (head.empty()) return tail;
    if (tail.empty()) return head;
    const bool headSep = head.back() == kSep;
    const bool tailSep = tail.front() == kSep;
    // Only one separator is dropped, however many meet here: on Linux "a//" and "//b" give
    // "a///b".
    if (headSep && tailSep) return head + tail.substr(1);
    if (headSep || tailSep) return head + tail;
    std::string out;
    out.reserve(head.size() + 1 + tail.size());
    out += head;
    out += kSep;
    out += tail;
    return out;
}

std::string libraryJoin(const std::string& dir, const std::string& name) {
    // Either slash counts at this seam, unlike in joinPath, and a doubled one is left alone: "d/"
    // and "/p" give "d//p".
    if (dir.empty() || name.empty() || isSep(dir.back()) || isSep(name.front())) return dir + name;
    return dir + kSep + name;
}

namespace {

// Only a name holding a "\\" can be read otherwise (on Linux; no Windows
// name holds one).
std::string rememberListed(const std::string& text, const std::string& dir, const std::string& name) {
    fs::path p;
    // The returned text is the same whether or not the name gets remembered; a directory that
    // cannot be converted just skips that step.
    if (name.find('\\') != std::string::npos && Platform::toFsPath(dir, p)) {
        Platform::rememberListedName(text, p, name);
    }
    return text;
}

}  // namespace

std::string joinListedName(const std::string& dir, const std::string& name) {
    return rememberListed(joinPath(dir, name), dir, name);
}

std::string libraryJoinListedName(const std::string& dir, const std::string& name) {
    return rememberListed(libraryJoin(dir, name), dir, name);
}

std::string listedBasename(const std::string& path) {
    // A trailing separator of either kind goes to getBasename, which strips it. Otherwise only
    // kSep cuts: on Linux "d/a\b" gives "a\b" here, where getBasename would give "b".
    if (path.empty() || isSep(path.back())) return getBasename(path);
    const std::size_t pos = path.rfind(kSep);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string getBasename(const std::string& path) {
    std::string p = path;
    while (!p.empty()) {
        const std::size_t pos = lastSep(p);
        if (pos == std::string::npos) return p;
        // Trailing separators come off one at a time and the search starts again: "a/b/" becomes
        // "a/b" and then gives "b". A path of separators alone shrinks to nothing and gives "".
        if (pos + 1 == p.size()) {
            p.pop_back();
            continue;
        }
        return p.substr(pos + 1);
    }
    return std::string();
}

std::string getDirname(const std::string& path) {
    std::string p = path;
    for (;;) {
        if (p.empty()) return std::string();
        const std::size_t pos = lastSep(p);
        if (pos == std::string::npos) return ".";
        // This test comes before the trailing-separator one, so "/" is its own parent and the loop
        // cannot strip it to an empty string. The answer is "/" for a leading "\" too.
        if (pos == 0) return "/";
        if (pos + 1 == p.size()) {
            p.pop_back();
            continue;
        }
        // Only the separator found is cut off, so a doubled one leaves its twin: "a//b" gives
        // "a/".
        return p.substr(0, pos);
    }
}

std::string getExtension(const std::string& path) {
    const std::string base = getBasename(path);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return base.substr(dot);
}

bool fileExists(const std::string& path) {
    fs::file_status st;
    return statusOf(path, st) && fs::is_regular_file(st);
}

bool directoryExists(const std::string& path) {
    fs::file_status st;
    return statusOf(path, st) && fs::is_directory(st);
}

bool createDirectory(const std::string& path, bool recursive) {
    if (path.empty()) return false;
    if (directoryExists(path)) return true;
    if (recursive) {
        const std::string parent = getDirname(path);
        // Parents are made first, from the outermost missing one inwards. getDirname gives a
        // shorter path each time until it reaches an existing directory, "." or "/", which ends
        // the recursion. Parents already made stay when a later step fails.
        if (parent != "." && parent != "/" && !directoryExists(parent)) {
            if (!createDirectory(parent, true)) return false;
        }
    }
    fs::path p;
    if (!Platform::toFsPath(path, p)) return false;
    std::error_code ec;
    fs::create_directory(p, ec);
    // The error code decides, not the call's result: create_directory returns false without an
    // error when the directory has appeared since the test above.
    return !ec;
}

std::string getCurrentDirectory() { return Platform::currentDirectory(); }

bool isAbsolutePath(const std::string& path) { return absoluteForm(path) != AbsForm::Relative; }

namespace {

// normalizePath, except that in the first `ownNamesEnd` bytes (a path the
// file system gave) only the separator krdesk writes parts names.
std::string normalizeKeeping(const std::string& path, std::size_t ownNamesEnd) {
    if (path.empty()) return std::string();
    const AbsForm form = absoluteForm(path);
    std::string prefix;
    std::size_t rest = 0;
    switch (form) {
        case AbsForm::Drive:
            prefix = path.substr(0, 2);
            // "D:\a" gets the prefix "D:\" while "D:a" keeps "D:", so the two stay different
            // paths. Scanning starts at byte 2 in both cases; the separator there only yields an
            // empty piece, which is skipped.
            if (path.size() > 2 && isSep(path[2])) prefix += kSep;
            rest = 2;
            break;
        case AbsForm::TwoBackslash:
            prefix.assign(2, kSep);
            rest = 2;
            break;
        case AbsForm::RootSlash:
            prefix = "/";
            rest = 1;
            break;
        case AbsForm::Relative:
            break;
    }
    const bool absolute = form != AbsForm::Relative;
    std::vector<std::string> kept;
    std::size_t i = rest;
    // `i` may equal the size, as after a trailing separator; that gives one empty piece. After the
    // last piece `i` is size + 1 and the loop ends.
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !(isSep(path[j]) && (j >= ownNamesEnd || path[j] == kSep))) ++j;
        const std::string piece = path.substr(i, j - i);
        i = j + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // ".." removes the last real name. With none left, a relative path keeps it ("a/../.."
            // gives ".."), while an absolute one drops it, since nothing lies above the root
            // ("D:\..\.." gives "D:\").
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!absolute) {
                kept.push_back(piece);
            }
            continue;
        }
        kept.push_back(piece);
    }
    std::string out = prefix;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += kSep;
        out += kept[k];
    }
    return out;
}

}  // namespace

std::string normalizePath(const std::string& path) { return normalizeKeeping(path, 0); }

std::string getAbsolutePath(const std::string& path) {
    if (path.empty()) return getCurrentDirectory();
    if (isAbsolutePath(path)) return normalizePath(path);
    const std::string cwd = getCurrentDirectory();
    // The bytes from the working directory are marked as real names. On Linux, cwd "/w\x" (4
    // bytes) with "a\b" gives "/w\x/a/b": the first "\" is kept, the second separates. With an
    // unreadable working directory the result stays relative.
    return normalizeKeeping(joinPath(cwd, path), cwd.size());
}

bool readFileToString(const std::string& path, std::string& out) {
    fs::path p;
    if (path.empty() || !Platform::toFsPath(path, p)) return false;
    std::error_code ec;
    if (fs::is_directory(p, ec)) return false;  // its "size" is meaningless
    std::ifstream in(p, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0, std::ios::beg);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (size > 0) in.read(&data[0], static_cast<std::streamsize>(size));
    // A file that shrinks between measuring and reading fails here. `out` is swapped in only after
    // this check, so a failed read leaves it as it was.
    if (!in || in.gcount() != static_cast<std::streamsize>(size)) return false;
    out.swap(data);
    return true;
}

bool writeStringToFile(const std::string& path, const std::string& content) {
    return Platform::writeFileAtomically(path, content);
}

// Three bytes and the terminating NUL, which lets it be used as a C string in the comparison and
// the concatenation below.
const char kUtf8Mark[4] = "\xEF\xBB\xBF";

bool readTextFile(const std::string& path, std::string& out, bool* utf8Mark) {
    std::string data;
    if (!readFileToString(path, data)) return false;
    if (data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                             (data[0] == '\xFE' && data[1] == '\xFF'))) {
        // Read as bytes it would be text of NULs and halves of characters.
        // Said once for each file, however often a run reads it.
        static std::set<std::string> reported;
        if (reported.insert(path).second) {
            // Flushing standard output first keeps its earlier lines ahead of the error when both
            // streams go to one terminal.
            std::cout << std::flush;
            std::cerr << "错误: 文件 " << path << " 是 UTF-16 文本，请另存为 UTF-8" << std::endl;
        }
        return false;
    }
    // compare stops at the end of shorter data, so a file of one or two bytes is simply unequal.
    // `utf8Mark` is written only on success.
    const bool mark = data.compare(0, 3, kUtf8Mark) == 0;
    if (mark) data.erase(0, 3);
    if (utf8Mark != nullptr) *utf8Mark = mark;
    out.swap(data);
    return true;
}

bool writeTextFile(const std::string& path, const std::string& content, bool utf8Mark) {
    if (!utf8Mark) return writeStringToFile(path, content);
    return writeStringToFile(path, kUtf8Mark + content);
}

bool readLastLines(const std::string& path, std::uint64_t count, std::vector<std::string>& out) {
    out.clear();
    // Asking for no lines succeeds before the file is looked at, even when it is missing.
    if (count == 0) return true;
    if (!fileExists(path)) return false;
    fs::path p;
    if (!Platform::toFsPath(path, p)) return false;
    std::ifstream in(p, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;

    auto deliver = [&out](std::string& reversed) {
        std::reverse(reversed.begin(), reversed.end());
        if (!reversed.empty() && reversed.back() == '\r') reversed.pop_back();
        out.push_back(reversed);
        reversed.clear();
    };

    std::string current;  // collected back to front
    std::streamoff pos = size;
    std::vector<char> block;
    bool done = false;
    // Blocks of up to 4096 bytes are read from the end towards the start, and `current` carries
    // over from block to block, so a line may be longer than a block. "a\nb\n" with count 2
    // delivers "" (after the final line feed), then "b", and the last reverse gives {"b", ""}.
    while (!done && pos > 0) {
        const std::streamoff len = std::min<std::streamoff>(pos, 4096);
        pos -= len;
        block.resize(static_cast<std::size_t>(len));
        in.seekg(pos, std::ios::beg);
        in.read(block.data(), static_cast<std::streamsize>(len));
        if (!in || in.gcount() != static_cast<std::streamsize>(len)) break;
        for (std::size_t k = block.size(); k-- > 0;) {
            if (block[k] == '\n') {
                deliver(current);
                if (out.size() >= count) {
                    done = true;
                    break;
                }
            } else {
                current += block[k];
            }
        }
    }
    // The file's first line has no line feed before it, so it is delivered here, unless it is
    // empty.
    if (out.size() < count && !current.empty()) deliver(current);
    std::reverse(out.begin(), out.end());
    return !out.empty();
}

bool readLastLine(const std::string& path, std::string& out) {
    if (!fileExists(path)) return false;
    fs::path p;
    if (!Platform::toFsPath(path, p)) return false;
    std::ifstream in(p, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    // `out` is cleared only once the file is open, so a failure leaves it unchanged, while a file
    // with no non-empty line gives "" and true.
    out.clear();
    std::string line;
    while (std::getline(in, line)) {
        // Read as text: a CRLF line end counts as a line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out = line;
    }
    return true;
}

bool moveFile(const std::string& source, const std::string& destination) {
    if (!fileExists(source)) return false;
    const std::string parent = getDirname(destination);
    // The parent of a bare file name is ".". An empty destination has the parent "", which
    // createDirectory refuses, so the move ends here.
    if (!directoryExists(parent) && !createDirectory(parent, true)) return false;
    fs::path src, dst;
    if (!Platform::toFsPath(source, src) || !Platform::toFsPath(destination, dst)) return false;
    std::error_code ec;
    fs::rename(src, dst, ec);
    if (!ec) return true;
    // A rename fails across file systems, for one, so the content is copied instead. The source is
    // removed only after the copy is written; if that removal fails, both files exist and the move
    // still counts as done.
    std::string content;
    if (!readFileToString(source, content)) return false;
    if (!writeStringToFile(destination, content)) return false;
    if (!fs::remove(src, ec) || ec) std::cerr << "警告: 无法删除源文件: " << source << std::endl;
    return true;
}

}  // namespace PathUtils
