// The Windows calls behind krdesk's platform layer.
#include "utils/Platform.h"
#include "utils/Platform_win32.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>  // CommandLineToArgvW

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
// For SDK headers that do not define it. The flag lets an account without the symlink privilege
// create links when developer mode is on.
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace Platform {

namespace {

// Turns a Windows error code into one line of text. It must be given the code itself: any other
// API call made first could change what GetLastError() returns.
std::string lastErrorText(DWORD code) {
    LPSTR buf = nullptr;
    // With ALLOCATE_BUFFER the function reserves the memory and stores its address through the
    // odd-looking cast; LocalFree() has to release it.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text.assign(buf, n);
    if (buf != nullptr) LocalFree(buf);
    // System messages end in a line break, which would spoil a message built around them. If
    // nothing is left, code 5 for instance reads "error 5".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace

bool utf8ToWide(const std::string& utf8, std::wstring& out) {
    // The API treats a length of zero as an error, so empty text is answered before the call.
    if (utf8.empty()) {
        out.clear();
        return true;
    }
    // The first call only counts and the second converts. MB_ERR_INVALID_CHARS makes bad UTF-8
    // fail here; without it the bytes would be replaced silently. As the length is passed, no
    // closing zero is counted.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        &w[0], n);
    // `out` changes only at this point, so a failed conversion leaves the caller's text alone.
    out.swap(w);
    return true;
}

// An empty result stands for empty input and for a failed conversion alike; callers cannot tell
// the two apart.
std::string wideToUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// Separators are left as they are, because Windows accepts both. On failure `out` keeps its value.
bool toFsPath(const std::string& utf8, std::filesystem::path& out) {
    std::wstring w;
    if (!isValidUtf8(utf8) || !utf8ToWide(utf8, w)) return false;
    out = std::filesystem::path(w);
    return true;
}

std::string fromFsPath(const std::filesystem::path& path) { return wideToUtf8(path.wstring()); }

bool hasRootSlashPrefix(const std::string&) { return false; }

bool isWindows() { return true; }

std::string platformHomeDir() { return std::string(); }

int runShell(const std::string& commandLine) {
    // The child writes to the same console, so text still held in our buffers has to go out first
    // to keep the order.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::wstring w;
    if (!utf8ToWide(commandLine, w)) return -1;
    // cmd.exe /c drops the first and the last quote of a line that starts
    // with one; the extra pair is what it drops, so "C:\a b\r.bat" "x y"
    // reaches it as typed.
    return _wsystem((L"\"" + w + L"\"").c_str());
}

bool shellStatusIsInterrupt(int status) {
    // STATUS_CONTROL_C_EXIT: a console program ended by Ctrl-C / Ctrl-Break.
    return static_cast<unsigned int>(status) == 0xC000013Au;
}

std::error_code lastSystemError() {
    const DWORD code = GetLastError();
    if (code != 0) return std::error_code(static_cast<int>(code), std::system_category());
    return std::error_code(errno, std::generic_category());
}

void clearLastSystemError() {
    SetLastError(0);
    errno = 0;
}

std::string quoteForShell(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // cmd.exe gives $, backtick and backslash no special meaning in quotes, so paths such as
        // C:\dir pass unchanged and only the quote itself is escaped.
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::vector<ShellContext> shellContexts(const std::string& command) {
    // cmd.exe knows one kind of quotes; outside them "^" takes the next byte.
    std::vector<ShellContext> out;
    out.reserve(command.size() + 1);
    bool quoted = false;
    bool escaped = false;
    for (char c : command) {
        out.push_back({quoted ? ShellPlace::DoubleQuoted : ShellPlace::Outside, escaped, 0});
        if (escaped) {
            escaped = false;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '^' && !quoted) {
            escaped = true;
        }
    }
    out.push_back({quoted ? ShellPlace::DoubleQuoted : ShellPlace::Outside, escaped, 0});
    return out;
}

namespace {

// Names cmd.exe leaves alone wherever they stand: ASCII letters and digits,
// bytes from 0x80 up, _ - . + @ : and the path separators. "," ";" and "="
// are not among them: cmd splits a batch file's arguments at them.
bool isPlainForCmd(const std::string& value) {
    for (unsigned char c : value) {
        if (c >= 0x80) continue;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        switch (c) {
            case '_': case '-': case '.': case '+': case '@': case ':': case '/': case '\\':
                continue;
            default:
                return false;
        }
    }
    return true;
}

// `value` for its place. cmd.exe expands %NAME% anywhere in the line, inside
// quotes too, before it reads any quote, so each "%" of the value stands
// outside quotes between two of them: every pair of "%" that one of ours
// belongs to then names a variable with a quote in its name, which no one
// defines, and cmd leaves it as it is. A program's argument reader drops the
// quotes again.
std::string wordFor(const std::string& value, const ShellContext& context) {
    if (isPlainForCmd(value)) return value;
    std::string inQuotes;
    for (char c : value) inQuotes += c == '%' ? std::string("\"%\"") : std::string(1, c);
    if (context.place == ShellPlace::DoubleQuoted) return inQuotes;
    // A "^" typed before the text takes the first quote, which then stands
    // for itself; the second one opens the word.
    return (context.escaped ? "\"\"" : "\"") + inQuotes + "\"";
}

}  // namespace

ShellCommand commandWithValues(const std::string& typed, const std::vector<ShellValue>& values) {
    ShellCommand command;
    const std::vector<ShellContext> contexts = shellContexts(typed);
    std::size_t pos = 0;
    for (const ShellValue& v : values) {
        // A quote would end the quotes around the value and a line break the
        // command; cmd.exe has no way to take either as text.
        if (v.value.find('"') != std::string::npos) {
            command.refusal = "the name " + v.value + " holds a double quote, which cmd.exe cannot take as text";
            return command;
        }
        if (v.value.find_first_of("\r\n") != std::string::npos) {
            command.refusal = "a name holds a line break, which cmd.exe cannot take as text";
            return command;
        }
        command.line.append(typed, pos, v.begin - pos);
        // What is written keeps the quoting as it was: the typed contexts hold.
        command.line += wordFor(v.value, contexts[v.begin]);
        pos = v.end;
    }
    command.line.append(typed, pos, std::string::npos);
    return command;
}

void rememberListedName(const std::string&, const std::filesystem::path&, const std::string&) {}

std::string slashFormOfListed(const std::filesystem::path& relative) {
    std::string text = fromFsPath(relative);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

bool namesMayHoldBackslash() { return false; }

std::string workingDirectory() {
    // Asked with no buffer, the call gives the size with the closing zero; on success it gives the
    // length without it. For C:\ab that is 6 and then 5.
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return std::string();
    std::wstring buf(need, L'\0');
    const DWORD got = GetCurrentDirectoryW(need, &buf[0]);
    // A result not below the size means the directory changed to a longer one between the two
    // calls; the buffer then holds no valid path.
    if (got == 0 || got >= need) return std::string();
    buf.resize(got);
    return wideToUtf8(buf);
}

std::string currentDirectory() {
    std::string utf8 = workingDirectory();
    // The working directory is read into a 260-byte buffer.
    if (utf8.size() > 259) return std::string();
    return utf8;
}

bool changeDirectory(const std::string& utf8Path) {
    std::wstring w;
    if (utf8Path.empty() || !isValidUtf8(utf8Path) || !utf8ToWide(utf8Path, w)) return false;
    return SetCurrentDirectoryW(w.c_str()) != 0;
}

std::string executablePath() {
    // 32768 characters cover the longest path Windows allows. A result equal to the size means the
    // name was cut, and is treated as a failure.
    std::vector<wchar_t> buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return std::string();
    return wideToUtf8(std::wstring(buf.data(), n));
}

std::vector<std::string> environmentBlock() {
    std::vector<std::string> entries;
    LPWCH block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    // The block is a row of zero-terminated texts closed by an empty one: for A=1 and B=2 the
    // pointer moves on by 4 each time and stops at the extra zero. Windows keeps entries of its
    // own here that begin with an equals sign, such as the current directory of a drive, and they
    // are passed on too.
    for (const wchar_t* p = block; *p != L'\0';) {
        const std::wstring entry(p);
        p += entry.size() + 1;
        entries.push_back(wideToUtf8(entry));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

bool getEnv(const std::string& name, std::string& value) {
    // The process's own wide block: the C runtime's _wgetenv builds its
    // table from the ANSI one when the program starts at main, which turns
    // every character outside the ANSI code page into "?".
    std::wstring wname;
    if (name.empty() || !utf8ToWide(name, wname)) return false;
    std::wstring buf(256, L'\0');
    for (;;) {
        // Zero is returned for a missing variable and for an empty one, and only the error code
        // tells them apart. It is reset first so that an old ERROR_ENVVAR_NOT_FOUND cannot make an
        // empty variable look missing.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
            value.clear();  // set, but empty
            return true;
        }
        // Below the buffer size, n is the length; otherwise it is the room needed with the closing
        // zero. A value of 300 characters answers 301 to the first call and 300 to the second. The
        // loop also covers a value that grows between the calls.
        if (n < buf.size()) {
            buf.resize(n);
            value = wideToUtf8(buf);
            return true;
        }
        buf.assign(n, L'\0');
    }
}

bool setEnv(const std::string& name, const std::string& value) {
    std::wstring wname, wvalue;
    if (!utf8ToWide(name, wname) || !utf8ToWide(value, wvalue)) return false;
    // This changes the C runtime's table and the process's block together, so std::getenv() and
    // getEnv() both see it. An empty value removes the variable, so setEnv() cannot leave one set
    // but empty here.
    return _wputenv_s(wname.c_str(), wvalue.c_str()) == 0;
}

// Relies on that rule: to the runtime an empty value means removal.
bool unsetEnv(const std::string& name) { return setEnv(name, std::string()); }

bool createSymlink(const std::string& target, const std::string& link, std::string& error) {
    std::string targetText = target;
    // Windows does not follow a link whose stored target uses forward slashes, so they are turned
    // before the text goes into the link.
    for (char& c : targetText)
        if (c == '/') c = '\\';
    std::wstring wTarget, wLink;
    if (!isValidUtf8(target) || !isValidUtf8(link) || !utf8ToWide(targetText, wTarget) ||
        !utf8ToWide(link, wLink)) {
        error = "invalid UTF-8 in path";
        return false;
    }
    // A link to a directory needs the directory flag; a relative target is
    // looked up from the link's own directory.
    std::filesystem::path resolved(wTarget);
    if (resolved.is_relative()) resolved = std::filesystem::path(wLink).parent_path() / resolved;
    std::error_code ec;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // A target that does not exist sets `ec` instead of throwing and counts as no directory, so
    // the link is made as a file link.
    if (std::filesystem::is_directory(resolved, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(wLink.c_str(), wTarget.c_str(), flags)) {
        error = lastErrorText(GetLastError());
        return false;
    }
    // Some implementations report success without creating anything.
    const DWORD attrs = GetFileAttributesW(wLink.c_str());
    // The attributes are those of the link itself, so a link to a missing target still passes this
    // check.
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        error = "symbolic link was not created";
        return false;
    }
    error.clear();
    return true;
}

// False tells the caller that no limit is in force, whatever value was asked for.
bool setFileSizeLimit(std::uint64_t) { return false; }

// ---- command-line arguments ----

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> out;
    int count = 0;
    // argv comes in the ANSI code page, which loses characters outside it, so the arguments are
    // split again from the wide command line. The result is one block holding the pointers and the
    // texts, and a single LocalFree() releases it.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr && count > 0) {
        for (int i = 0; i < count; ++i) out.push_back(wideToUtf8(wide[i]));
        LocalFree(wide);
        return out;
    }
    if (wide != nullptr) LocalFree(wide);
    // Only when the split fails is argv used as it came; a null entry becomes an empty text.
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

// ---- directory order and file names ----

bool sortsDirectoryListings() { return false; }

FileNameProblem fileNameProblem(const std::string& name) {
    if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return FileNameProblem::TrailingBlankOrDot;
    if (name.find_first_of("<>:\"|?*") != std::string::npos) return FileNameProblem::ReservedCharacter;
    // The device is the name up to its first dot, blanks before the dot dropped.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return FileNameProblem::DeviceName;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '1' && stem[3] <= '9')
        return FileNameProblem::DeviceName;
    return FileNameProblem::None;
}

bool isLink(const std::filesystem::directory_entry& entry) {
    const std::wstring& path = entry.path().native();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    // The tag tells a link from other reparse points (cloud placeholders,
    // deduplicated files), which are entered as what they hold. Wine marks a
    // Unix link as a reparse point that the handle does not show as one;
    // that, and a tag that cannot be read, count as a link.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    FILE_ATTRIBUTE_TAG_INFO info{};
    const BOOL read = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
    CloseHandle(h);
    if (!read || (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    constexpr DWORD kUnixLinkTag = 0xA000001D;  // IO_REPARSE_TAG_LX_SYMLINK
    return info.ReparseTag == IO_REPARSE_TAG_SYMLINK || info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT ||
           info.ReparseTag == kUnixLinkTag || info.ReparseTag == 0;
}

// ---- standard output ----

bool closedPipeOnStandardOutput() {
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
}

}  // namespace Platform
