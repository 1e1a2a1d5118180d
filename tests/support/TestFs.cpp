/*
 * Gives tests a scratch directory of their own and small file helpers to use inside it. A TempDir
 * owns its directory from constructor to destructor, and its operator/ builds the path strings the
 * free functions take. Helpers that write, read whole files or list throw on failure, the query
 * helpers answer false or an empty string instead, and the chmod calls ignore their result.
 */
#include "support/TestFs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace krtest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/krtest.XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable buffer ending in NUL;
    // afterwards `buf` holds the real name.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    // Resolve symbolic links so that paths printed by the programs match.
    path_ = fs::canonical(buf.data()).string();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore permissions a test took away, so that removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are ruled out first: otherwise the target of a
        // link, perhaps outside the tree, would have its mode changed. The permission is added
        // before the increment that descends into the directory.
        if (!it->is_symlink(ec) && it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + "/" + relative; }

// mkdtemp creates the directory with mode 0700, which shuts other users out until this call.
void TempDir::openToAll() const { ::chmod(path_.c_str(), 0777); }

void writeFile(const std::string& path, const std::string& content) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isSymlink(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts.
    return fs::is_symlink(fs::symlink_status(path, ec));
}

std::string readSymlink(const std::string& path) {
    std::error_code ec;
    auto target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

void makeDirs(const std::string& path) { fs::create_directories(path); }

void makeExecutable(const std::string& path) { ::chmod(path.c_str(), 0755); }

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace krtest
