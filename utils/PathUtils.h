// Path-string operations (Windows conventions on every target: joinPath writes
// "\", the readers accept "/" and "\"), file-system tests, directory creation
// and whole-file reading and writing, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PathUtils {

// head and tail joined with one backslash at the seam.
std::string joinPath(const std::string& head, const std::string& tail);
std::string getBasename(const std::string& path);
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

// Appends the paths of files with extension `ext` (case-insensitive, with its
// dot) below `dir` to `out`; false when `dir` cannot be listed.
bool findFiles(const std::string& dir, const std::string& ext, std::vector<std::string>& out,
               bool recursive);

}  // namespace PathUtils
