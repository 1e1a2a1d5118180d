// Linux stand-ins for the Windows calls of krdesk's platform layer.
#include "utils/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

namespace {

// Texts that krdesk made from names the file system gave, each with the path
// it names; only those holding a "\\" need a place here, since every other
// text converts to the same path anyway.
std::map<std::string, std::filesystem::path>& listedTexts() {
    static std::map<std::string, std::filesystem::path> texts;
    return texts;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A path the file system gave as text: the whole of it and each leading part
// that holds a "\\" name exactly that path.
void rememberNativeText(const std::string& text) {
    if (text.find('\\') == std::string::npos) return;
    for (std::size_t end = text.find('/', 1);; end = text.find('/', end + 1)) {
        const std::string part = text.substr(0, end);
        if (part.find('\\') != std::string::npos) listedTexts()[part] = std::filesystem::path(part);
        if (end == std::string::npos) break;
    }
}

}  // namespace

bool toFsPath(const std::string& utf8, std::filesystem::path& out) {
    if (!isValidUtf8(utf8)) return false;
    std::string converted = utf8;
    std::size_t typedFrom = 0;
    if (utf8.find('\\') != std::string::npos && !listedTexts().empty()) {
        // The longest leading part that names what the file system gave
        // keeps its names; a "\\" after it is a separator as everywhere.
        for (std::size_t end = utf8.size();;) {
            const auto it = listedTexts().find(utf8.substr(0, end));
            if (it != listedTexts().end()) {
                converted = it->second.native() + utf8.substr(end);
                typedFrom = it->second.native().size();
                break;
            }
            if (end == 0) break;
            std::size_t sep = end - 1;
            while (sep > 0 && !isSeparator(utf8[sep])) --sep;
            if (!isSeparator(utf8[sep])) break;
            end = sep;
        }
    }
    for (std::size_t i = typedFrom; i < converted.size(); ++i)
        if (converted[i] == '\\') converted[i] = '/';
    out = std::filesystem::path(converted);
    return true;
}

void rememberListedName(const std::string& text, const std::filesystem::path& dir,
                        const std::string& name) {
    if (name.find('\\') == std::string::npos) return;
    // On Linux a name never holds "/", so this splits a relative path into
    // its names and nothing else.
    listedTexts()[text] = dir / std::filesystem::path(name);
}

std::string slashFormOfListed(const std::filesystem::path& relative) { return relative.string(); }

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

bool shellStatusIsInterrupt(int status) { return status == 128 + SIGINT || status == 128 + SIGQUIT; }

std::error_code lastSystemError() { return std::error_code(errno, std::generic_category()); }

void clearLastSystemError() { errno = 0; }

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

namespace {

// One level of /bin/sh's reading: the line itself, a $(...) or a `...`.
struct ShellLevel {
    enum Kind { Line, Substitution, Backquoted } kind;
    ShellPlace place;
    int parens;  // open "(" inside a $(...)
};

bool endsWord(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
           c == ')' || c == '<' || c == '>';
}

std::string singleQuoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

std::vector<ShellContext> shellContexts(const std::string& command) {
    std::vector<ShellContext> out;
    out.reserve(command.size() + 1);
    std::vector<ShellLevel> levels{{ShellLevel::Line, ShellPlace::Outside, 0}};
    int backquotes = 0;
    bool wordStart = true;
    auto note = [&](bool escaped) { out.push_back({levels.back().place, escaped, backquotes}); };
    const std::size_t n = command.size();
    for (std::size_t i = 0; i < n; ++i) {
        note(false);
        const char c = command[i];
        const char next = i + 1 < n ? command[i + 1] : '\0';
        const bool atWordStart = wordStart;
        wordStart = false;
        ShellLevel& level = levels.back();
        // The end of a `...` command is found before its inside is read:
        // only a backslash before ` \ or $ hides anything from it.
        if (backquotes > 0) {
            if (c == '\\' && (next == '`' || next == '\\' || next == '$')) {
                note(true);
                ++i;
                continue;
            }
            if (c == '`') {
                while (levels.back().kind != ShellLevel::Backquoted) levels.pop_back();
                levels.pop_back();
                --backquotes;
                continue;
            }
        }
        switch (level.place) {
            case ShellPlace::SingleQuoted:
                if (c == '\'') level.place = ShellPlace::Outside;
                break;
            case ShellPlace::Comment:
                if (c == '\n') {
                    level.place = ShellPlace::Outside;
                    wordStart = true;
                }
                break;
            case ShellPlace::DoubleQuoted:
            case ShellPlace::Outside: {
                const bool outside = level.place == ShellPlace::Outside;
                if (c == '\\') {
                    if (i + 1 < n) {
                        note(true);
                        ++i;
                    }
                } else if (c == '"') {
                    level.place = outside ? ShellPlace::DoubleQuoted : ShellPlace::Outside;
                } else if (c == '$' && next == '(') {
                    note(false);
                    ++i;
                    levels.push_back({ShellLevel::Substitution, ShellPlace::Outside, 0});
                    wordStart = true;
                } else if (c == '`') {
                    levels.push_back({ShellLevel::Backquoted, ShellPlace::Outside, 0});
                    ++backquotes;
                    wordStart = true;
                } else if (!outside) {
                    // inside "...": nothing else changes the reading
                } else if (c == '\'') {
                    level.place = ShellPlace::SingleQuoted;
                } else if (c == '#' && atWordStart) {
                    level.place = ShellPlace::Comment;
                } else if (level.kind == ShellLevel::Substitution && c == '(') {
                    ++level.parens;
                    wordStart = true;
                } else if (level.kind == ShellLevel::Substitution && c == ')') {
                    if (level.parens > 0) {
                        --level.parens;
                    } else {
                        levels.pop_back();
                    }
                } else if (endsWord(c)) {
                    wordStart = true;
                }
                break;
            }
        }
    }
    note(false);
    return out;
}

std::string quoteForShellAt(const std::string& value, const ShellContext& context) {
    std::string text;
    switch (context.place) {
        case ShellPlace::Outside:
            // An escape before the text takes its first byte, which then
            // stands for itself; the rest is one quoted piece of the word.
            if (context.escaped && !value.empty()) {
                text = value.substr(0, 1) + (value.size() > 1 ? singleQuoted(value.substr(1)) : "");
            } else {
                text = singleQuoted(value);
            }
            break;
        case ShellPlace::DoubleQuoted:
            for (char c : value) {
                if (c == '"' || c == '$' || c == '`' || c == '\\') text += '\\';
                text += c;
            }
            // A backslash typed before the text stays a backslash only when
            // no escape of ours follows it.
            if (context.escaped && !text.empty() && text[0] == '\\') text.insert(0, 1, '\\');
            break;
        case ShellPlace::SingleQuoted:
            for (char c : value) {
                if (c == '\'') {
                    text += "'\\''";
                } else {
                    text += c;
                }
            }
            break;
        case ShellPlace::Comment:
            // Never read; only a line end would end the comment.
            for (char c : value) text += c == '\n' ? ' ' : c;
            break;
    }
    // Each `...` around the text reads its backslashes and backquotes once
    // before the command inside is read.
    for (int level = 0; level < context.backquotes; ++level) {
        std::string layered;
        for (char c : text) {
            if (c == '\\' || c == '`' || c == '$') layered += '\\';
            layered += c;
        }
        text.swap(layered);
    }
    return text;
}

std::string currentDirectory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (::getcwd(&buf[0], buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            rememberNativeText(buf);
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
            rememberNativeText(buf);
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

bool isLink(const std::filesystem::directory_entry& entry) {
    // The listing's own type where it gave one.
    std::error_code ec;
    return entry.is_symlink(ec) && !ec;
}

// ---- standard output ----

bool closedPipeOnStandardOutput() {
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    // A pipe without a reader polls as an error at once.
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace Platform
