// Writing and copying files on Windows so that no failure leaves a file half
// done: the new bytes go to a temporary file beside the target, every read
// and write is checked, the size is checked (a full disk can end a library
// copy early and still report success), and only then is it moved in place.
#include "utils/Platform.h"
#include "utils/Platform_win32.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>
// REPARSE_DATA_BUFFER
#include <ntdef.h>

namespace Platform {

namespace {

std::error_code lastError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool writeAll(HANDLE h, const char* p, std::size_t left) {
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        p += written;
        left -= written;
    }
    return true;
}

bool readAll(HANDLE h, std::string& out) {
    out.clear();
    char buf[65536];
    while (true) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return false;
        if (got == 0) return true;
        out.append(buf, got);
    }
}

bool copyAll(HANDLE in, HANDLE out, std::uint64_t& copied) {
    static std::vector<char> buf(1 << 17);
    copied = 0;
    while (true) {
        DWORD got = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) return false;
        if (got == 0) return true;
        if (!writeAll(out, buf.data(), got)) return false;
        copied += got;
    }
}

std::wstring directoryOf(const std::wstring& path) {
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return L"";
    return path.substr(0, sep + 1);  // with its separator, so "C:\" stays a root
}

// The reparse data stored at `path` itself (not what it points to); false
// when there is none.
bool readReparseData(const std::wstring& path, std::vector<unsigned char>& buf) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    buf.assign(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                                    static_cast<DWORD>(buf.size()), &got, nullptr);
    CloseHandle(h);
    return ok && got >= REPARSE_DATA_BUFFER_HEADER_SIZE;
}

// The stored text of a symbolic link; false when `path` is none.
bool readLinkText(const std::wstring& path, std::wstring& text, bool& relative) {
    std::vector<unsigned char> buf;
    if (!readReparseData(path, buf)) return false;
    const auto* r = reinterpret_cast<const REPARSE_DATA_BUFFER*>(buf.data());
    if (r->ReparseTag != IO_REPARSE_TAG_SYMLINK) return false;
    const auto& d = r->SymbolicLinkReparseBuffer;
    const wchar_t* names = d.PathBuffer;
    text.assign(names + d.PrintNameOffset / sizeof(wchar_t), d.PrintNameLength / sizeof(wchar_t));
    if (text.empty()) {
        text.assign(names + d.SubstituteNameOffset / sizeof(wchar_t), d.SubstituteNameLength / sizeof(wchar_t));
        if (text.compare(0, 4, L"\\??\\") == 0) text.erase(0, 4);
    }
    if (text.empty()) return false;
    relative = (d.Flags & SYMLINK_FLAG_RELATIVE) != 0;
    return true;
}

// Follows a chain of symbolic links to the file it ends at, which need not
// exist (a dangling link's target is where the file is to be made).
bool resolveLinks(std::wstring path, std::wstring& out) {
    for (int depth = 0; depth <= 40; ++depth) {
        const DWORD attrs = GetFileAttributesW(path.c_str());
        std::wstring text;
        bool relative = false;
        if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
            !readLinkText(path, text, relative)) {
            out = path;
            return true;
        }
        path = relative ? directoryOf(path) + text : text;
    }
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
}

std::wstring wideTemporaryName() {
    std::wstring w;
    utf8ToWide(nextTemporaryName(), w);
    return w;
}

HANDLE makeTemporary(const std::wstring& dir, std::wstring& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = dir + wideTemporaryName();
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return h;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

void discard(HANDLE h, const std::wstring& path) {
    const DWORD saved = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(path.c_str());
    SetLastError(saved);
}

// The size the staged file must have, its data on disk where it replaces an
// old file, the close.
bool finish(HANDLE h, std::uint64_t expected, bool durable) {
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(h, &size) != 0;
    if (ok && static_cast<std::uint64_t>(size.QuadPart) != expected) {
        SetLastError(ERROR_WRITE_FAULT);
        ok = false;
    }
    if (ok && durable && !FlushFileBuffers(h)) ok = false;
    const DWORD saved = GetLastError();
    if (!CloseHandle(h) && ok) return false;
    SetLastError(saved);
    return ok;
}

bool truncateAt(HANDLE h, std::uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool rewindAndWrite(HANDLE h, const std::string& text) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && writeAll(h, text.data(), text.size()) &&
           truncateAt(h, text.size());
}

// The content written where the file is: the old bytes are read first and
// put back when the write fails; the file is overwritten before it is
// shortened, so it keeps its own clusters.
bool rewriteInPlace(const std::wstring& target, const std::string& content) {
    HANDLE h = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool keepOld = h != INVALID_HANDLE_VALUE;
    if (!keepOld)
        h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string old;
    if (keepOld && !readAll(h, old)) keepOld = false;
    const bool ok = rewindAndWrite(h, content) && FlushFileBuffers(h);
    if (!ok) {
        const DWORD saved = GetLastError();
        if (keepOld && rewindAndWrite(h, old)) FlushFileBuffers(h);
        SetLastError(saved);
    }
    const DWORD saved = GetLastError();
    if (!CloseHandle(h) && ok) return false;
    SetLastError(saved);
    return ok;
}

// The file the system opens for `path`, every kind of link followed (Wine's
// Unix links too, which show no reparse point): its final path, and whether
// it is a file on a disk rather than a device or a pipe. False when nothing
// can be opened there.
bool openedFile(const std::wstring& path, std::wstring& final, bool& onDisk) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    onDisk = GetFileType(h) == FILE_TYPE_DISK;
    final.clear();
    if (onDisk) {
        std::vector<wchar_t> buf(MAX_PATH + 1);
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
        if (n >= buf.size()) {
            buf.resize(n + 1);
            n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), VOLUME_NAME_DOS);
        }
        if (n > 0 && n < buf.size()) final.assign(buf.data(), n);
    }
    const DWORD saved = GetLastError();
    CloseHandle(h);
    SetLastError(saved);
    if (onDisk && final.empty()) return false;
    // The plain form where it fits, as the other calls take it best.
    if (final.size() < MAX_PATH) {
        if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0) final = L"\\" + final.substr(7);
        else if (final.compare(0, 4, L"\\\\?\\") == 0) final.erase(0, 4);
    }
    return true;
}

// A device or a pipe takes the bytes where it is.
bool writeStream(const std::wstring& target, const std::string& content) {
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = writeAll(h, content.data(), content.size());
    const DWORD saved = GetLastError();
    if (!CloseHandle(h) && ok) return false;
    SetLastError(saved);
    return ok;
}

bool hasSeveralLinks(const std::wstring& target) {
    HANDLE h = CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool several = GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1;
    CloseHandle(h);
    return several;
}

// ---- Trees ----

namespace fs = std::filesystem;

// The one test of whether the tree walk sees a link, which it never enters.
bool isLinkEntry(const fs::directory_entry& entry) { return isLink(entry); }

// Re-creates a link with the same target text; failures are ignored.
void recreateLink(const fs::path& link, const fs::path& at) {
    std::error_code ec;
    const fs::path text = fs::read_symlink(link, ec);
    std::string error;
    if (!ec) createSymlink(fromFsPath(text), fromFsPath(at), error);
}

// Copies the entries of the directory `from` into the new directory `to`.
bool copyEntries(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::directory_iterator it(from, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::directory_entry& entry = *it;
        const fs::path dest = to / entry.path().filename();
        fs::file_status st = entry.status(ec);
        if (ec && st.type() != fs::file_type::not_found) return false;
        ec.clear();
        const bool link = isLinkEntry(entry);
        if (st.type() == fs::file_type::directory) {
            // A link to a directory becomes an empty directory.
            if (!CreateDirectoryW(dest.c_str(), nullptr)) {
                ec = lastError();
                return false;
            }
            if (!link && !copyEntries(entry.path(), dest, ec)) return false;
        } else if (st.type() == fs::file_type::regular) {
            if (!copyFileSafely(entry.path(), dest, CopyRule::IntoNewTree, ec)) {
                // Only what is a file on a disk when it is opened is copied.
                if (ec != std::errc::not_supported) return false;
                ec.clear();
            }
        } else if (link) {
            recreateLink(entry.path(), dest);
        }
    }
    return !ec;
}

// True when the reparse point at `path` holds data of its own (a real link).
bool hasReparseData(const std::wstring& path) {
    std::vector<unsigned char> buf;
    return readReparseData(path, buf);
}

// The path the system opens for `path`, "" when it opens none.
std::wstring finalPathOf(const std::wstring& path) {
    std::wstring final;
    bool onDisk = false;
    if (!openedFile(path, final, onDisk) || !onDisk) return L"";
    return final;
}

bool samePathText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Removes `path` (whose own final path is `final`) with everything below
// it, read-only entries included. Links are removed, never followed. A link
// as Wine shows one of Linux (no reparse data, or none at all for a link to
// a file) is left where it is: every removal Wine offers for it removes what
// it points to instead.
bool removeTreeAt(const std::wstring& path, const std::wstring& final) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    const bool reparse = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse ? !hasReparseData(path) : !samePathText(finalPathOf(path), final)) return false;
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != 0;
    bool ok = true;
    if (!reparse) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                if (!removeTreeAt(path + L"\\" + name, final + L"\\" + name)) ok = false;
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    return RemoveDirectoryW(path.c_str()) != 0 && ok;
}

bool removeTree(const std::wstring& path) {
    const std::wstring final = finalPathOf(path);
    return !final.empty() && removeTreeAt(path, final);
}

}  // namespace

std::string nextTemporaryName() {
    static const std::string prefix = ".krtmp-" + std::to_string(GetCurrentProcessId()) + "-";
    static unsigned counter = 0;
    return prefix + std::to_string(++counter);
}

bool renameDirectoryNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& ec) {
    // Without MOVEFILE_REPLACE_EXISTING nothing at `to` is replaced.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD e = GetLastError();
    // Some refusals of a taken name come as ERROR_ACCESS_DENIED.
    const bool taken = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ||
                       GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES;
    ec = taken ? std::make_error_code(std::errc::file_exists)
             : std::error_code(static_cast<int>(e), std::system_category());
    return false;
}

bool writeFileAtomically(const std::string& utf8Path, const std::string& content) {
    std::wstring given;
    if (utf8Path.empty() || !isValidUtf8(utf8Path) || !utf8ToWide(utf8Path, given)) return false;
    // The file replaced is the one the system opens for the path, so that a
    // link of any kind is written through and stays a link; a dangling link
    // gets its target.
    std::wstring target;
    bool onDisk = true;
    if (openedFile(given, target, onDisk)) {
        if (!onDisk) return writeStream(given, content);
    } else {
        const DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return false;
        if (!resolveLinks(given, target)) return false;
    }

    const DWORD attrs = GetFileAttributesW(target.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // The same right as opening it for writing, without changing it.
        const int probe = _wopen(target.c_str(), _O_WRONLY | _O_BINARY);
        if (probe < 0) return false;
        _close(probe);
        // Every other name of the file must see the new content.
        if (hasSeveralLinks(target)) return rewriteInPlace(target, content);
    }

    std::wstring tmp;
    HANDLE h = makeTemporary(directoryOf(target), tmp);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder the user may not write: the file itself may still be.
        if (exists && GetLastError() == ERROR_ACCESS_DENIED) return rewriteInPlace(target, content);
        return false;
    }
    if (!writeAll(h, content.data(), content.size())) {
        discard(h, tmp);
        return false;
    }
    if (!finish(h, content.size(), exists)) {
        discard(INVALID_HANDLE_VALUE, tmp);
        return false;
    }
    // ReplaceFileW keeps the target's attributes, owner and security.
    bool placed = exists && ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                         nullptr, nullptr) != 0;
    if (!placed)
        placed = MoveFileExW(tmp.c_str(), target.c_str(),
                             (exists ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed) {
        const DWORD e = GetLastError();
        discard(INVALID_HANDLE_VALUE, tmp);
        if (exists && e == ERROR_ACCESS_DENIED) return rewriteInPlace(target, content);
        SetLastError(e);
        return false;
    }
    return true;
}

bool copyFileSafely(const std::filesystem::path& from, const std::filesystem::path& to, CopyRule rule,
                    std::error_code& ec) {
    const std::wstring target = to.wstring();
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        ec = lastError();
        // A folder does not open as a file.
        const DWORD attrs = GetFileAttributesW(from.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            ec = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    // Only a file on a disk is copied: a pipe or a device is refused.
    if (GetFileType(in) != FILE_TYPE_DISK) {
        ec = std::make_error_code(std::errc::not_supported);
        CloseHandle(in);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ec = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? std::make_error_code(std::errc::is_a_directory)
                                                               : lastError();
        CloseHandle(in);
        return false;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;

    if (rule == CopyRule::IntoNewTree) {
        HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        bool ok = out != INVALID_HANDLE_VALUE;
        if (ok) {
            std::uint64_t copied = 0;
            ok = copyAll(in, out, copied);
            if (ok && copied < size) {
                SetLastError(ERROR_READ_FAULT);
                ok = false;
            }
            if (ok) {
                ok = finish(out, copied, false);
            } else {
                const DWORD saved = GetLastError();
                CloseHandle(out);
                SetLastError(saved);
            }
            if (!ok) discard(INVALID_HANDLE_VALUE, target);
        }
        if (!ok) ec = lastError();
        CloseHandle(in);
        return ok;
    }

    const DWORD oldAttrs = GetFileAttributesW(target.c_str());
    const bool exists = oldAttrs != INVALID_FILE_ATTRIBUTES;
    if (exists && rule == CopyRule::NewFile) {
        ec = std::make_error_code(std::errc::file_exists);
        CloseHandle(in);
        return false;
    }
    std::wstring tmp;
    HANDLE out = makeTemporary(directoryOf(target), tmp);
    if (out == INVALID_HANDLE_VALUE) {
        ec = lastError();
        CloseHandle(in);
        return false;
    }
    std::uint64_t copied = 0;
    bool ok = copyAll(in, out, copied);
    // Fewer bytes than the file held when it was opened: the read was cut.
    if (ok && copied < size) {
        SetLastError(ERROR_READ_FAULT);
        ok = false;
    }
    const DWORD readError = GetLastError();
    CloseHandle(in);
    SetLastError(readError);
    if (!ok) {
        ec = lastError();
        discard(out, tmp);
        return false;
    }
    if (!finish(out, copied, exists)) {
        ec = lastError();
        discard(INVALID_HANDLE_VALUE, tmp);
        return false;
    }
    bool placed;
    if (rule == CopyRule::NewFile) {
        placed = MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    } else {
        // A file cannot take a folder's place: an empty one goes first.
        placed = !(exists && (oldAttrs & FILE_ATTRIBUTE_DIRECTORY) && !RemoveDirectoryW(target.c_str())) &&
                 MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
    if (!placed) {
        ec = lastError();
        discard(INVALID_HANDLE_VALUE, tmp);
        return false;
    }
    return true;
}

bool replaceTree(const std::filesystem::path& source, const std::filesystem::path& target, std::error_code& ec) {
    const std::wstring to = target.wstring();
    const std::wstring dir = directoryOf(to);
    // The new tree is built beside the old one, which stays whole until the
    // new tree is complete.
    std::wstring staged;
    bool made = false;
    for (int attempt = 0; attempt < 1000 && !made; ++attempt) {
        staged = dir + wideTemporaryName();
        made = CreateDirectoryW(staged.c_str(), nullptr) != 0;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (!made) {
        ec = lastError();
        return false;
    }
    if (!copyEntries(source, fs::path(staged), ec)) {
        removeTree(staged);
        return false;
    }
    // The old tree aside, the new one in, the old one gone.
    std::wstring aside;
    bool moved = false;
    DWORD e = ERROR_SUCCESS;
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        for (int attempt = 0; attempt < 1000 && !moved; ++attempt) {
            aside = dir + wideTemporaryName();
            moved = MoveFileExW(to.c_str(), aside.c_str(), 0) != 0;
            e = GetLastError();
            if (!moved && e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) break;
        }
        if (!moved) {
            ec = std::error_code(static_cast<int>(e), std::system_category());
            removeTree(staged);
            return false;
        }
    }
    if (!MoveFileExW(staged.c_str(), to.c_str(), 0)) {
        ec = lastError();
        if (moved) MoveFileExW(aside.c_str(), to.c_str(), 0);
        removeTree(staged);
        return false;
    }
    if (moved) removeTree(aside);
    return true;
}

namespace {

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

// Byte-range locks on Windows are binding for every other handle, the
// writer's own among them, so the lock covers one byte far past any content:
// rewriters that take it wait for each other, and no read or write of the
// file's bytes meets it.
FileLock::FileLock(const std::string& utf8Path) {
    std::wstring path;
    if (utf8Path.empty() || !isValidUtf8(utf8Path) || !utf8ToWide(utf8Path, path)) return;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int round = 0; round < 1000; ++round) {
        // Read access only: the writer's own handle shares nothing but reading.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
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
        HANDLE again = CreateFileW(path.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        BY_HANDLE_FILE_INFORMATION now{};
        const bool same = again != INVALID_HANDLE_VALUE && GetFileInformationByHandle(again, &now) && sameFile(held, now);
        if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
        if (same) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        CloseHandle(h);
    }
}

FileLock::~FileLock() {
    if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace Platform
