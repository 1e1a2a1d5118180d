// Temporary directories and whole-file helpers for tests.
#pragma once

#include <string>
#include <vector>

namespace krtest {

// A fresh directory under the system's temporary directory, removed
// (recursively, permissions restored first) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const;
    // Lets every user enter and write the directory (for tests that run a
    // program as an unprivileged user).
    void openToAll() const;

private:
    std::string path_;
};

// Writes `content` byte for byte, creating parent directories.
void writeFile(const std::string& path, const std::string& content);
// Whole file, byte for byte; throws std::runtime_error when unreadable.
std::string readFile(const std::string& path);
bool exists(const std::string& path);     // follows links
bool isSymlink(const std::string& path);
std::string readSymlink(const std::string& path);
void makeDirs(const std::string& path);
void makeExecutable(const std::string& path);
// Sorted names of a directory's entries (without "." and "..").
std::vector<std::string> listDir(const std::string& path);

}  // namespace krtest
