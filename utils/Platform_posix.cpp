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

// POSIX leaves the declaration of this array to the program, so it is made here for
// environmentBlock() to walk.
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

bool namesMayHoldBackslash() { return true; }

std::string fromFsPath(const std::filesystem::path& path) { return path.string(); }

bool hasRootSlashPrefix(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool isWindows() { return false; }

std::string platformHomeDir() {
    const char* home = std::getenv("HOME");
    // An unset HOME gives an empty text; a null pointer must not reach the std::string
    // constructor.
    return home ? std::string(home) : std::string();
}

int runShell(const std::string& commandLine) {
    // The child writes to the same terminal: our buffered output goes first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int rc = std::system(commandLine.c_str());
    if (rc == -1) return -1;
    // system() returns a wait status, not the exit code: "exit 3" arrives as 768 and is unpacked
    // to 3. A death by signal follows the shell's own habit, so signal 9 gives 137.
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
        // The backslash goes in front of the live character, so a$b becomes "a\$b". Everything
        // else, single quotes and spaces included, is already literal between double quotes.
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

// One level of /bin/sh's reading: the line itself or a $(...).
struct ShellLevel {
    enum Kind { Line, Substitution } kind;
    ShellPlace place;
    int parens;  // open "(" inside a $(...)
    int cases;   // open "case" commands inside a $(...), whose patterns end in ")"
};

bool endsWord(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
           c == ')' || c == '<' || c == '>';
}

bool isWordAt(const std::string& text, std::size_t i, const char* word) {
    const std::size_t len = std::strlen(word);
    return text.compare(i, len, word) == 0 && (i + len == text.size() || endsWord(text[i + len]));
}

// The reading of one line (or the inside of a `...`, at `depth`) into
// out[0 .. text.size()], one context before each byte and one after the last.
void scanShellText(const std::string& text, int depth, std::vector<ShellContext>& out) {
    std::vector<ShellLevel> levels{{ShellLevel::Line, ShellPlace::Outside, 0, 0}};
    const std::size_t n = text.size();
    bool wordStart = true;
    bool trailingEscape = false;  // the text ends in an escape that waits for its byte
    auto note = [&](std::size_t k, bool escaped) { out[k] = {levels.back().place, escaped, depth}; };
    // A backslash at i takes the byte after it.
    auto escape = [&](std::size_t& i) {
        if (i + 1 < n) {
            note(i + 1, true);
            i += 2;
        } else {
            trailingEscape = true;
            ++i;
        }
    };
    std::size_t i = 0;
    while (i < n) {
        note(i, false);
        const char c = text[i];
        const char next = i + 1 < n ? text[i + 1] : '\0';
        const bool atWordStart = wordStart;
        wordStart = false;
        ShellLevel& level = levels.back();
        switch (level.place) {
            case ShellPlace::SingleQuoted:
                if (c == '\'') level.place = ShellPlace::Outside;
                ++i;
                break;
            case ShellPlace::AnsiQuoted:
                // $'...' (bash, and POSIX since 2024): a backslash takes the
                // next byte, a quote ends it.
                if (c == '\\') {
                    escape(i);
                } else {
                    if (c == '\'') level.place = ShellPlace::Outside;
                    ++i;
                }
                break;
            case ShellPlace::Comment:
                if (c == '\n') {
                    level.place = ShellPlace::Outside;
                    wordStart = true;
                }
                ++i;
                break;
            case ShellPlace::DoubleQuoted:
            case ShellPlace::Outside: {
                const bool outside = level.place == ShellPlace::Outside;
                if (c == '\\') {
                    escape(i);
                } else if (c == '"') {
                    level.place = outside ? ShellPlace::DoubleQuoted : ShellPlace::Outside;
                    ++i;
                } else if (c == '$' && next == '(') {
                    note(i + 1, false);
                    levels.push_back({ShellLevel::Substitution, ShellPlace::Outside, 0, 0});
                    wordStart = true;
                    i += 2;
                } else if (c == '`') {
                    // The shell finds the end of a `...` first, removes the
                    // backslashes before ` \ $ (and " inside "...") and reads
                    // what is left as a command of its own.
                    std::string inner;
                    std::vector<std::size_t> from;     // inner byte -> its byte here
                    std::vector<std::size_t> removed;  // backslashes dropped, each before from[k]
                    std::vector<std::size_t> removedAt;
                    std::size_t j = i + 1;
                    while (j < n && text[j] != '`') {
                        const char e = j + 1 < n ? text[j + 1] : '\0';
                        if (text[j] == '\\' && (e == '`' || e == '\\' || e == '$' || (!outside && e == '"'))) {
                            removed.push_back(j);
                            removedAt.push_back(inner.size());
                            ++j;
                        }
                        from.push_back(j);
                        inner += text[j];
                        ++j;
                    }
                    std::vector<ShellContext> innerOut(inner.size() + 1);
                    scanShellText(inner, depth + 1, innerOut);
                    for (std::size_t k = 0; k < from.size(); ++k) out[from[k]] = innerOut[k];
                    for (std::size_t k = 0; k < removed.size(); ++k) out[removed[k]] = innerOut[removedAt[k]];
                    if (j >= n) {
                        out[n] = innerOut[inner.size()];  // the text ends inside it
                        return;
                    }
                    note(j, false);
                    i = j + 1;
                } else if (!outside) {
                    ++i;  // inside "...": nothing else changes the reading
                } else if (c == '$' && next == '\'') {
                    note(i + 1, false);
                    level.place = ShellPlace::AnsiQuoted;
                    i += 2;
                } else if (c == '\'') {
                    level.place = ShellPlace::SingleQuoted;
                    ++i;
                } else if (c == '#' && atWordStart) {
                    level.place = ShellPlace::Comment;
                    ++i;
                } else if (level.kind == ShellLevel::Substitution && c == '(') {
                    ++level.parens;
                    wordStart = true;
                    ++i;
                } else if (level.kind == ShellLevel::Substitution && c == ')') {
                    if (level.parens > 0) {
                        --level.parens;
                    } else if (level.cases > 0) {
                        // the end of a case pattern
                    } else {
                        levels.pop_back();
                    }
                    wordStart = true;
                    ++i;
                } else {
                    if (endsWord(c)) wordStart = true;
                    if (atWordStart && level.kind == ShellLevel::Substitution) {
                        if (isWordAt(text, i, "case")) ++level.cases;
                        if (isWordAt(text, i, "esac") && level.cases > 0) --level.cases;
                    }
                    ++i;
                }
                break;
            }
        }
    }
    out[n] = {levels.back().place, trailingEscape, depth};
}

}  // namespace

std::vector<ShellContext> shellContexts(const std::string& command) {
    std::vector<ShellContext> out(command.size() + 1);
    scanShellText(command, 0, out);
    return out;
}

namespace {

// A reference to the variable `var` that gives its value as one word, for
// the place the line has reached. The shell expands a parameter once and
// never reads its value as shell text, so whatever the scanner guessed
// wrong costs at most a split word, never a command.
std::string referenceFor(const std::string& var, const ShellContext& context) {
    const std::string ref = "${" + var + "}";
    switch (context.place) {
        case ShellPlace::Outside:
            // A backslash typed before the placeholder would take our first
            // quote; a line end after it makes the pair a line continuation.
            return (context.escaped ? "\n\"" : "\"") + ref + "\"";
        case ShellPlace::DoubleQuoted:
            // A typed backslash stays a backslash, as before any name.
            return (context.escaped ? "\\" : "") + ref;
        case ShellPlace::SingleQuoted:
            return "'\"" + ref + "\"'";
        case ShellPlace::AnsiQuoted:
            // The quotes reopened after the value are plain ones.
            return (context.escaped ? "\\'\"" : "'\"") + ref + "\"'";
        case ShellPlace::Comment:
            break;
    }
    return ref;
}

}  // namespace

ShellCommand commandWithValues(const std::string& typed, const std::vector<ShellValue>& values) {
    ShellCommand command;
    std::map<std::string, std::string> variableOf;
    std::size_t pos = 0;
    for (const ShellValue& v : values) {
        command.line.append(typed, pos, v.begin - pos);
        auto it = variableOf.find(v.value);
        if (it == variableOf.end()) {
            const std::string var = "KRDESK_V" + std::to_string(variableOf.size() + 1);
            it = variableOf.emplace(v.value, var).first;
            command.environment.emplace_back(var, v.value);
        }
        // Read up to here as written so far: what was put in before counts.
        const ShellContext context = shellContexts(command.line).back();
        std::string text = referenceFor(it->second, context);
        // Each `...` around the place reads its backslashes, backquotes and
        // dollars once before the command inside is read.
        for (int level = 0; level < context.backquotes; ++level) {
            std::string layered;
            for (char c : text) {
                if (c == '\\' || c == '`' || c == '$') layered += '\\';
                layered += c;
            }
            text.swap(layered);
        }
        command.line += text;
        pos = v.end;
    }
    command.line.append(typed, pos, std::string::npos);
    return command;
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

// `value` is written only on success. A variable that is set but empty counts as found and gives
// true with an empty text, which callers can tell from an unset one.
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
    // lstat() looks at the link itself and not at what it points to, so a link whose target does
    // not exist yet still passes.
    if (::lstat(l.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        error = "symbolic link was not created";
        return false;
    }
    error.clear();
    return true;
}

// Zero puts back the limit found at the first call; any other value caps the size of files this
// process writes. Every cap starts from that saved limit, so calls do not add up.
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
    // With the signal ignored, a write past the limit fails with EFBIG, which the writer can
    // report; by default the signal ends the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = original;
    // Only the soft limit moves. The hard one stays, since an ordinary process could not raise it
    // again, and the soft one may not exceed it.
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
