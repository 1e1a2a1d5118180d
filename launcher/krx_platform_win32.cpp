#include "krx_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
// REPARSE_DATA_BUFFER
#include <ntdef.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace krx {

namespace {

// UTF-16 <-> UTF-8. Unpaired surrogates (possible in Windows file names) are
// carried as their three-byte forms so that every name survives the round trip.
std::string to_utf8(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        unsigned long cp = static_cast<unsigned short>(w[i]);
        // A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600, and `i` steps over the second unit. A lone surrogate keeps its
        // value and takes the three-byte branch below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
            unsigned long lo = static_cast<unsigned short>(w[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Bytes that do not decode become U+FFFD.
std::wstring to_wide(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The leading one bits of the first byte give the length. 0 marks a byte that cannot start
        // a character: a continuation byte, or 0xF8 and above.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        unsigned long cp = 0;
        if (ok) {
            // The mask keeps the payload bits of the first byte: 0x1F for length 2, 0x0F for 3,
            // 0x07 for 4.
            cp = len == 1 ? c : c & (0x7F >> len);
            for (std::size_t k = 1; k < len && ok; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            // Smallest code point allowed for each length, which refuses overlong forms: C0 80
            // decodes to 0, below 0x80. Surrogate values are let through on purpose, since to_utf8
            // writes unpaired ones this way.
            static const unsigned long min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && (cp < min_cp[len] || cp > 0x10FFFF)) ok = false;
        }
        if (!ok) {
            out += static_cast<wchar_t>(0xFFFD);
            // Skips one byte, not `len`, so a good character after a broken start survives: C3 41
            // gives U+FFFD and then "A".
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Reverses the sum in to_utf8: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and whose lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += len;
    }
    return out;
}

bool is_console(HANDLE h) {
    DWORD mode;
    // GetConsoleMode fails for files and pipes, which is how a redirected stream is recognised.
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void write_handle(DWORD which, FILE* stream, const std::string& utf8) {
    HANDLE h = GetStdHandle(which);
    if (is_console(h)) {
        const std::wstring w = to_wide(utf8);
        DWORD done = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
        return;
    }
    // Redirected: UTF-8 bytes, line ends as the text-mode stream writes them.
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::filesystem::path to_path(const std::string& utf8) { return std::filesystem::path(to_wide(utf8)); }

std::string from_path(const std::filesystem::path& p) { return to_utf8(p.native()); }

std::string getenv_w(const std::string& name) {
    const wchar_t* v = _wgetenv(to_wide(name).c_str());
    return v ? to_utf8(v) : std::string();
}

void write_out(const std::string& utf8) { write_handle(STD_OUTPUT_HANDLE, stdout, utf8); }
void write_err(const std::string& utf8) { write_handle(STD_ERROR_HANDLE, stderr, utf8); }

bool output_lost() {
    // The stream keeps a failed write's mark; a write to a pipe fails only
    // when its reader has gone.
    std::fflush(stdout);
    return std::ferror(stdout) != 0 && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_PIPE;
}

bool read_line(std::string& line) {
    line.clear();
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(h)) {
        // Units are collected and converted together, because a surrogate pair arrives in two
        // reads and neither half can be converted alone.
        std::wstring w;
        while (true) {
            wchar_t c;
            DWORD got = 0;
            if (!ReadConsoleW(h, &c, 1, &got, nullptr) || got == 0) {
                line = to_utf8(w);
                return false;
            }
            if (c == L'\n') break;
            if (c == 0x1A && w.empty()) {  // Ctrl+Z at the start of a line ends input
                return false;
            }
            w += c;
        }
        // The console ends a line with CR LF; the loop stopped at the LF, so the CR is still in
        // `w`.
        if (!w.empty() && w.back() == L'\r') w.pop_back();
        line = to_utf8(w);
        return true;
    }
    // A pipe or file, read byte by byte so that nothing behind the line is
    // taken from the runner; CR LF counts as the line end, as in text mode.
    while (true) {
        char c;
        DWORD got = 0;
        if (h == INVALID_HANDLE_VALUE || h == nullptr || !ReadFile(h, &c, 1, &got, nullptr) || got == 0) {
            return false;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += c;
    }
}

std::string executable_path() {
    wchar_t buf[260];
    DWORD n = GetModuleFileNameW(nullptr, buf, 260);
    // A path that does not fit is cut and reported as 260, the buffer size, so it counts as
    // unknown.
    if (n < 1 || n > 259) return "";
    return to_utf8(std::wstring(buf, n));
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    // The Microsoft localtime_s takes the result first, the reverse of the C11 order.
    localtime_s(&tm, &t);
    return tm;
}

// A plain rename fails on Windows when the new name is taken. Nor does one
// replace a file that is open anywhere, even for a moment (another run
// making its backup link, a virus scanner): that is waited out a while.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD e = GetLastError();
        if (attempt >= 100 || (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)) return false;
        Sleep(10);
    }
}

namespace {

// Where the symbolic link `link` points, as written in it; false when it is
// no symbolic link (a junction or another kind of reparse point) or cannot
// be read.
bool read_symlink(const std::filesystem::path& link, std::filesystem::path& to) {
    HANDLE h = CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                                    static_cast<DWORD>(buf.size()), &got, nullptr);
    CloseHandle(h);
    const auto* r = reinterpret_cast<const REPARSE_DATA_BUFFER*>(buf.data());
    if (!ok || got < REPARSE_DATA_BUFFER_HEADER_SIZE || r->ReparseTag != IO_REPARSE_TAG_SYMLINK) return false;
    const auto& s = r->SymbolicLinkReparseBuffer;
    const wchar_t* names = s.PathBuffer;
    std::wstring name(names + s.PrintNameOffset / sizeof(wchar_t), s.PrintNameLength / sizeof(wchar_t));
    if (name.empty()) {
        name.assign(names + s.SubstituteNameOffset / sizeof(wchar_t), s.SubstituteNameLength / sizeof(wchar_t));
        if (name.rfind(L"\\??\\", 0) == 0) name.erase(0, 4);
    }
    if (name.empty()) return false;
    const std::filesystem::path target(name);
    to = (s.Flags & SYMLINK_FLAG_RELATIVE) ? link.parent_path() / target : target;
    return true;
}

}  // namespace

bool write_target(const std::filesystem::path& p, std::filesystem::path& target) {
    std::filesystem::path cur = p;
    for (int hops = 0; hops <= 63; ++hops) {  // the system's own limit
        const DWORD attrs = GetFileAttributesW(cur.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) {
            const DWORD e = GetLastError();
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return false;
            target = cur;
            return true;
        }
        std::filesystem::path next;
        if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !read_symlink(cur, next)) {
            target = cur;
            return true;
        }
        cur = next;
    }
    return false;
}

std::filesystem::path write_temp_file(const std::filesystem::path& dir, const std::string& text,
                                      const std::filesystem::path& like, bool& denied) {
    denied = false;
    // Of a file's permissions only the read-only attribute is its own; the
    // rest comes from the directory, as for any new file.
    DWORD keep = 0;
    if (!like.empty()) {
        const DWORD a = GetFileAttributesW(like.c_str());
        if (a != INVALID_FILE_ATTRIBUTES) keep = a & FILE_ATTRIBUTE_READONLY;
    }
    const std::wstring base = L".krtmp-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    std::wstring name;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned long n = 1; h == INVALID_HANDLE_VALUE && n <= 100000; ++n) {
        name = (dir / (base + std::to_wstring(n))).native();
        h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
                denied = e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT;
                return {};
            }
        }
    }
    if (h == INVALID_HANDLE_VALUE) return {};

    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(h, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) ok = false;
        done += wrote;
    }
    if (ok && !FlushFileBuffers(h)) ok = false;
    LARGE_INTEGER size;
    if (ok && (!GetFileSizeEx(h, &size) || static_cast<unsigned long long>(size.QuadPart) != text.size()))
        ok = false;
    if (!CloseHandle(h)) ok = false;
    if (!ok) {
        DeleteFileW(name.c_str());
        return {};
    }
    if (keep) SetFileAttributesW(name.c_str(), keep);
    return std::filesystem::path(name);
}

bool remove_file(const std::filesystem::path& p) {
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file is not deleted
    return DeleteFileW(p.c_str()) != 0;
}

StartResult start_runner(const std::string& runner, const std::string& work_dir, bool detach) {
    StartResult result;
    const std::wstring r = to_wide(runner);
    const std::wstring w = to_wide(work_dir);
    // cmd.exe /c removes the outermost pair of quotes, so an extra pair surrounds the whole
    // command. From ""C:\k\r.bat" -p "C:\w"" there remains "C:\k\r.bat" -p "C:\w", with both paths
    // still quoted against blanks.
    std::wstring cmd = L"cmd.exe /c \"\"" + r + L"\" -p \"" + w + L"\"\"";
    // CreateProcessW may write into its command line, so it needs a mutable buffer with a
    // terminating zero.
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(L'\0');

    // cmd.exe from the system directory, never one lying in the current or
    // the program's directory.
    std::wstring app;
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n > 0 && n < MAX_PATH) app = std::wstring(sys, n) + L"\\cmd.exe";

    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    std::fflush(nullptr);
    // TRUE passes inheritable handles on, so redirected streams reach the runner. A detached
    // runner gets a console of its own.
    BOOL ok = CreateProcessW(app.empty() ? nullptr : app.c_str(), buf.data(), nullptr, nullptr, TRUE,
                             detach ? CREATE_NEW_CONSOLE : 0, nullptr, w.c_str(), &si, &pi);
    if (!ok) {
        // Taken at once, before another call can replace the thread's last error.
        const DWORD err = GetLastError();
        result.error = err;
        LPWSTR text = nullptr;
        DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        if (len > 0 && text) result.error_text = to_utf8(std::wstring(text, len));
        // FormatMessageW allocated this buffer, so it is released here after the copy.
        if (text) LocalFree(text);
        return result;
    }
    result.started = true;
    CloseHandle(pi.hThread);
    if (detach) {
        // Closing the handle only gives up our reference; the runner keeps running.
        CloseHandle(pi.hProcess);
        return result;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0;
    CloseHandle(pi.hProcess);
    // Codes above 0x7FFFFFFF turn negative, such as 0xC0000005 after an access violation.
    result.status = static_cast<int>(code);
    return result;
}

NameResult link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return NameResult::Done;
    const DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? NameResult::Taken : NameResult::Failed;
}

// Without MOVEFILE_REPLACE_EXISTING a taken name fails the move.
NameResult rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return NameResult::Done;
    const DWORD e = GetLastError();
    return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? NameResult::Taken : NameResult::Failed;
}

bool renames_over_open_files() { return false; }

bool may_move(const std::filesystem::path&) { return true; }

namespace {

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

// A byte-range lock binds every other handle on Windows, so the lock covers
// one byte far past any content: holders wait for each other, and no read or
// write of the file's bytes meets it.
FileLock::FileLock(const std::filesystem::path& p) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int round = 0; round < 1000; ++round) {
        HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return;
        BY_HANDLE_FILE_INFORMATION held{};
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFEu;
        at.OffsetHigh = 0x7FFFFFFFu;
        const bool locked = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &held) &&
                            !(held.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
        if (!locked) {
            CloseHandle(h);
            return;
        }
        HANDLE again = CreateFileW(p.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        BY_HANDLE_FILE_INFORMATION now{};
        const bool same = again != INVALID_HANDLE_VALUE && GetFileInformationByHandle(again, &now) && same_file(held, now);
        if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
        if (same) {
            handle_ = reinterpret_cast<long long>(h);
            return;
        }
        CloseHandle(h);
    }
}

void FileLock::release() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace krx
