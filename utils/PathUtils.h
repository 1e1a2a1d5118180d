// Path-string operations, file-system tests, directory creation and
// whole-file reading and writing, byte for byte. Joined and normalised paths
// are written with the platform's separator ("\" on Windows, "/" on Linux);
// the readers accept "/" and "\" on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace PathUtils {

// head and tail joined with one separator at the seam; only the platform's
// own separator counts there (on Windows 'dir/' and 'x' give 'dir/\x').
std::string joinPath(const std::string& head, const std::string& tail);
// The file-system library's join: one separator between the two unless
// either is empty, `dir` ends in "/" or "\", or `name` begins with one.
std::string libraryJoin(const std::string& dir, const std::string& name);
// joinPath / libraryJoin of a directory and a name that a listing of it gave
// (or a relative path of such names with "/" between them). The text names
// that very entry: on Linux a "\" in the name is a character of the name,
// never read again as a separator.
std::string joinListedName(const std::string& dir, const std::string& name);
std::string libraryJoinListedName(const std::string& dir, const std::string& name);
std::string getBasename(const std::string& path);
// The name a listed path ends in: what follows the last separator krdesk
// writes (so on Linux a "\" belongs to the name). For paths that
// joinListedName made; getBasename for texts with a separator at the end.
std::string listedBasename(const std::string& path);
std::string getDirname(const std::string& path);
// Extension of the last component with its dot ("" for none or ".name").
std::string getExtension(const std::string& path);

// Status tests; symbolic links count as what they point to.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);

// True when `path` is a directory afterwards.
bool createDirectory(const std::string& path, bool recursive);

// The working directory, or "" when it cannot be read.
std::string getCurrentDirectory();

bool isAbsolutePath(const std::string& path);
std::string normalizePath(const std::string& path);
std::string getAbsolutePath(const std::string& path);

// Whole file into `out` (no newline translation). `out` is untouched when the
// file cannot be opened.
bool readFileToString(const std::string& path, std::string& out);

// A file read as text: readFileToString, except that a UTF-8 byte-order mark
// at its start is not part of the text (`utf8Mark` tells whether there was
// one, so that a rewrite can put it back), and a file that begins with a
// UTF-16 mark (FF FE or FE FF) is not read at all: false, `out` untouched,
// and a line on standard error that names it as UTF-16 text.
bool readTextFile(const std::string& path, std::string& out, bool* utf8Mark = nullptr);

// The UTF-8 byte-order mark.
extern const char kUtf8Mark[4];

// writeStringToFile with the UTF-8 mark in front when `utf8Mark` is set: the
// rewrite of a file that readTextFile read.
bool writeTextFile(const std::string& path, const std::string& content, bool utf8Mark);

// Replaces the file's content with `content`, byte for byte. This is the one
// writer for every user file: it writes a temporary file next to the target
// and renames it over the target, so a failed write leaves the old file
// whole. A symbolic link is followed (the link stays a link) and the
// target's permission bits are kept. No directory is created, nothing printed.
bool writeStringToFile(const std::string& path, const std::string& content);

// The last `count` lines of a file in file order (CR before LF dropped).
bool readLastLines(const std::string& path, std::uint64_t count, std::vector<std::string>& out);
// The last non-empty line of a text file ("" when all are empty).
bool readLastLine(const std::string& path, std::string& out);

// Moves a regular file, creating the destination's parent; falls back to
// copy and remove when the rename fails.
bool moveFile(const std::string& source, const std::string& destination);

// --- Directory listing (implemented in PathUtils_list.cpp) ---

// Names of the entries of `dir` (no "." / "..") matching the glob `pattern`
// in path mode, sorted bytewise; empty for a missing or unreadable directory.
std::vector<std::string> listFiles(const std::string& dir, const std::string& pattern);

// getExtension of a name that a listing gave: from its last "." on, "" for
// none or a name whose only dot is its first byte. On Linux a "\\" in the
// name is a character of it, not a separator.
std::string listedExtension(const std::string& name);

// Appends the paths of files with extension `ext` (case-insensitive, with its
// dot) below `dir` to `out`; false when `dir` cannot be listed.
bool findFiles(const std::string& dir, const std::string& ext, std::vector<std::string>& out,
               bool recursive);

// --- Directory order (PathUtils_list.cpp) ---

// The entries of `dir` ("." and ".." left out) in the order krdesk takes a
// listing in where the platform's order counts: sorted bytewise by name
// where the platform lists in no stable order (Linux), as listed otherwise.
// On a failure `ec` is set and the entries read until then are given.
std::vector<std::filesystem::directory_entry> orderedEntries(const std::filesystem::path& dir,
                                                             std::error_code& ec);

// Depth-first walk of everything below a directory, each directory's
// entries in orderedEntries' order; a subdirectory is entered where it is
// met, a link to a directory is listed but not entered.
class OrderedWalk {
public:
    // Opens `root`; `ec` is set (and the walk is at its end) when it cannot be listed.
    OrderedWalk(const std::filesystem::path& root, std::error_code& ec);

    bool atEnd() const { return levels_.empty(); }
    const std::filesystem::directory_entry& entry() const;
    // The current entry is not entered, even when it is a directory.
    void skipChildren() { enter_ = false; }
    // On to the next entry, into the current one first when it is a
    // directory. When a directory cannot be read `ec` is set and the walk
    // ends.
    void increment(std::error_code& ec);

private:
    struct Level {
        std::vector<std::filesystem::directory_entry> entries;
        std::size_t at = 0;
    };
    std::vector<Level> levels_;
    bool enter_ = true;
};

}  // namespace PathUtils
