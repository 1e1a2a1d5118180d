// Linux stand-ins for the Windows calls of krdesk's platform layer.
#include "utils/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

bool toFsPath(const std::string& utf8, std::filesystem::path& out) {
    if (!isValidUtf8(utf8)) return false;
    std::string converted = utf8;
    for (char& c : converted)
        if (c == '\\') c = '/';
    out = std::filesystem::path(converted);
    return true;
}

std::string fromFsPath(const std::filesystem::path& path) { return path.string(); }

bool hasRootSlashPrefix(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool isWindows() { return false; }

std::string platformHomeDir() {
    const char* home = std::getenv("HOME");
    return home ? std::string(home) : std::string();
}

int runShell(const std::string& commandLine) {
    // The child writes to the same terminal: our buffered output goes first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int rc = std::system(commandLine.c_str());
    if (rc == -1) return -1;
    if (WIFEXITED(rc)) return WEXITSTATUS(rc);
    if (WIFSIGNALED(rc)) return 128 + WTERMSIG(rc);
    return -1;
}

std::string quoteForShell(const std::string& text) {
    // Inside POSIX double quotes `"`, `$`, backtick and `\` are live.
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string currentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(&buf[0], buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string workingDirectory() { return currentDirectory(); }

bool changeDirectory(const std::string& utf8Path) {
    std::filesystem::path p;
    if (utf8Path.empty() || !toFsPath(utf8Path, p)) return false;
    return ::chdir(p.c_str()) == 0;
}

std::string executablePath() {
    std::string buf(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", &buf[0], buf.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> environmentBlock() {
    std::vector<std::string> entries;
    if (environ == nullptr) return entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    return entries;
}

bool setEnv(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnv(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

bool getEnv(const std::string& name, std::string& value) {
    if (name.empty()) return false;
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return false;
    value = v;
    return true;
}

bool createSymlink(const std::string& target, const std::string& link, std::string& error) {
    std::filesystem::path t, l;
    if (!toFsPath(target, t) || !toFsPath(link, l)) {
        error = "invalid UTF-8 in path";
        return false;
    }
    if (::symlink(t.c_str(), l.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(l.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        error = "symbolic link was not created";
        return false;
    }
    error.clear();
    return true;
}

bool setFileSizeLimit(std::uint64_t maxBytes) {
    static bool saved = false;
    static rlimit original{};
    if (!saved) {
        if (::getrlimit(RLIMIT_FSIZE, &original) != 0) return false;
        saved = true;
    }
    if (maxBytes == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        return ::setrlimit(RLIMIT_FSIZE, &original) == 0;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = original;
    capped.rlim_cur = static_cast<rlim_t>(maxBytes);
    if (original.rlim_max != RLIM_INFINITY && capped.rlim_cur > original.rlim_max)
        capped.rlim_cur = original.rlim_max;
    return ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
}

// ---- command-line arguments ----

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

// ---- directory order and file names ----

bool sortsDirectoryListings() { return true; }

FileNameProblem fileNameProblem(const std::string&) { return FileNameProblem::None; }

}  // namespace Platform
