// Writing and copying files on Linux so that no failure leaves a file half
// done: the new bytes go to a temporary file beside the target, every read
// and write is checked, the size is checked, and only then is it renamed.
#include "utils/Platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Platform {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

bool writeAll(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The whole text from the start of the file, which then ends behind it.
bool rewriteFromStart(int fd, const std::string& text) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, text.data(), text.size()) &&
           ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Reads from `fd` to its end into `out`.
bool readAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Copies `in` to its end into `out`; `copied` counts the bytes.
bool copyAll(int in, int out, std::uint64_t& copied) {
    static std::vector<char> buf(1 << 17);
    copied = 0;
    while (true) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(out, buf.data(), static_cast<std::size_t>(n))) return false;
        copied += static_cast<std::uint64_t>(n);
    }
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows a chain of symbolic links to the file it ends at, which need not
// exist (a dangling link's target is where the file is to be made). Relative
// link texts are read from the link's own directory. ELOOP for a loop.
bool resolveLinks(std::string path, std::string& out) {
    for (int depth = 0; depth <= 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), &text[0], text.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) >= text.size()) {  // grew meanwhile
            errno = ELOOP;
            return false;
        }
        text.resize(static_cast<std::size_t>(n));
        if (!text.empty() && text[0] == '/') {
            path = text;
        } else {
            const std::string dir = directoryOf(path);
            path = dir.empty() ? text : (dir == "/" ? "/" : dir + "/") + text;
        }
    }
    errno = ELOOP;
    return false;
}

// A new file of the temporary names' form in `dir`.
int makeTemporary(const std::string& dir, mode_t mode, std::string& path) {
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = prefix + nextTemporaryName();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Closes and removes a temporary file, keeping errno for the caller.
void discard(int fd, const std::string& path) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    errno = saved;
}

// The end of a staged file: the size it must have, the data on disk where it
// replaces an old file (a cut power must not take the old one), the close.
bool finish(int fd, std::uint64_t expected, bool durable) {
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && static_cast<std::uint64_t>(st.st_size) != expected) {
        errno = EIO;
        ok = false;
    }
    if (ok && durable && ::fsync(fd) != 0) ok = false;
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// Renames without replacing anything: false with EEXIST when the name is taken.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without it: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    return false;
}

// The content written where the file is, for the cases a rename cannot
// serve. The old bytes are read first and put back when the write fails, and
// the file is overwritten before it is shortened, so its blocks stay its own.
bool rewriteInPlace(const std::string& target, const std::string& content) {
    int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    bool keepOld = fd >= 0;
    if (fd < 0) fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);  // write-only file
    if (fd < 0) return false;
    std::string old;
    if (keepOld && !readAll(fd, old)) keepOld = false;
    const bool ok = rewriteFromStart(fd, content) && ::fsync(fd) == 0;
    if (!ok) {
        const int saved = errno;
        if (keepOld && rewriteFromStart(fd, old)) ::fsync(fd);
        errno = saved;
    }
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// Devices and FIFOs: written as a stream, nothing to stage or restore.
bool writeStream(const std::string& target, const std::string& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, content.data(), content.size());
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

bool isPermissionError(int e) { return e == EACCES || e == EPERM; }

}  // namespace

bool writeFileAtomically(const std::string& utf8Path, const std::string& content) {
    std::filesystem::path given;
    if (utf8Path.empty() || !toFsPath(utf8Path, given)) return false;
    std::string target;
    if (!resolveLinks(given.native(), target)) return false;

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // The same right as opening it for writing, without changing it.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
        if (!S_ISREG(st.st_mode)) return writeStream(target, content);
        // Every other name of the file must see the new content; a file of
        // another owner cannot be given back to them (nor renamed over in a
        // sticky directory).
        const uid_t me = ::geteuid();
        if (st.st_nlink > 1 || (st.st_uid != me && me != 0)) return rewriteInPlace(target, content);
    } else if (errno != ENOENT) {
        return false;
    }

    std::string tmp;
    const int fd = makeTemporary(directoryOf(target), exists ? 0600 : 0666, tmp);
    if (fd < 0) {
        // A directory the user may not write: the file itself may still be.
        if (exists && isPermissionError(errno)) return rewriteInPlace(target, content);
        return false;
    }
    if (exists) {
        struct stat mine {};
        bool kept = ::fstat(fd, &mine) == 0;
        if (kept && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid))
            kept = ::fchown(fd, mine.st_uid != st.st_uid ? st.st_uid : static_cast<uid_t>(-1),
                            mine.st_gid != st.st_gid ? st.st_gid : static_cast<gid_t>(-1)) == 0;
        // A group the user is not in cannot be given back: write in place.
        if (!kept) {
            discard(fd, tmp);
            return rewriteInPlace(target, content);
        }
        if (::fchmod(fd, st.st_mode & 07777) != 0) {
            discard(fd, tmp);
            return false;
        }
    }
    if (!writeAll(fd, content.data(), content.size())) {
        discard(fd, tmp);
        return false;
    }
    if (!finish(fd, content.size(), exists)) {
        discard(-1, tmp);
        return false;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        discard(-1, tmp);
        if (exists && isPermissionError(e)) return rewriteInPlace(target, content);
        errno = e;
        return false;
    }
    return true;
}

bool copyFileSafely(const std::filesystem::path& from, const std::filesystem::path& to, CopyRule rule,
                    std::error_code& ec) {
    const std::string& target = to.native();
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ec = lastError();
        return false;
    }
    struct stat src {};
    if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
        // Only a regular file's content is copied (a link to a directory ends here).
        ec = S_ISDIR(src.st_mode) ? std::make_error_code(std::errc::is_a_directory) : lastError();
        if (!ec) ec = std::make_error_code(std::errc::invalid_argument);
        ::close(in);
        return false;
    }
    const mode_t mode = src.st_mode & 0777;

    if (rule == CopyRule::IntoNewTree) {
        // The whole tree is staged already: the file is made where it goes.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        std::uint64_t copied = 0;
        const bool ok = out >= 0 && copyAll(in, out, copied) &&
                        copied >= static_cast<std::uint64_t>(src.st_size) && finish(out, copied, false);
        if (!ok) {
            ec = lastError();
            if (out >= 0) discard(-1, target);
        }
        ::close(in);
        return ok;
    }

    struct stat old {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        ec = lastError();
        ::close(in);
        return false;
    }
    if (exists && rule == CopyRule::NewFile) {
        ec = std::make_error_code(std::errc::file_exists);
        ::close(in);
        return false;
    }

    std::string tmp;
    const int out = makeTemporary(directoryOf(target), mode, tmp);
    if (out < 0) {
        ec = lastError();
        ::close(in);
        return false;
    }
    std::uint64_t copied = 0;
    bool ok = copyAll(in, out, copied);
    // Fewer bytes than the file held when it was opened: the read was cut.
    if (ok && copied < static_cast<std::uint64_t>(src.st_size)) {
        errno = EIO;
        ok = false;
    }
    const int readError = errno;
    ::close(in);
    errno = readError;
    if (!ok) {
        ec = lastError();
        discard(out, tmp);
        return false;
    }
    if (!finish(out, copied, exists)) {
        ec = lastError();
        discard(-1, tmp);
        return false;
    }
    bool placed;
    if (rule == CopyRule::NewFile) {
        placed = renameNoReplace(tmp, target);
    } else {
        // A file cannot be renamed over a directory: an empty one goes
        // first, one that is not empty stays and the copy fails.
        placed = !(exists && S_ISDIR(old.st_mode) && ::rmdir(target.c_str()) != 0) &&
                 ::rename(tmp.c_str(), target.c_str()) == 0;
    }
    if (!placed) {
        ec = lastError();
        discard(-1, tmp);
        return false;
    }
    return true;
}

bool renameDirectoryNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& ec) {
    const auto fail = [&ec](int e) {
        ec = (e == EEXIST || e == ENOTEMPTY) ? std::make_error_code(std::errc::file_exists)
                                             : std::error_code(e, std::generic_category());
        return false;
    };
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return fail(errno);
    // A file system without it: an empty directory claims the name as only
    // one process can, and a directory may then be renamed over it.
    if (::mkdir(to.c_str(), 0700) != 0) return fail(errno);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    const int e = errno;
    ::rmdir(to.c_str());
    return fail(e);
}

std::string nextTemporaryName() {
    static const std::string prefix = ".krtmp-" + std::to_string(::getpid()) + "-";
    static unsigned counter = 0;
    return prefix + std::to_string(++counter);
}

FileLock::FileLock(const std::string& utf8Path) {
    std::filesystem::path given;
    if (utf8Path.empty() || !toFsPath(utf8Path, given)) return;
    const char* path = given.c_str();
    // Each round that finds another file under the path locks that one.
    for (int round = 0; round < 1000; ++round) {
        struct stat named {};
        // Devices and FIFOs are not even opened: nothing to lock there.
        if (::stat(path, &named) != 0 || !S_ISREG(named.st_mode)) return;
        int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);  // write-only file
        if (fd < 0) return;
        struct stat held {};
        int r = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) ? 0 : -1;
        if (r == 0) {
            do {
                r = ::flock(fd, LOCK_EX);
            } while (r != 0 && errno == EINTR);
        }
        struct stat now {};
        if (r == 0 && ::stat(path, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            handle_ = fd;
            return;
        }
        ::close(fd);
        if (r != 0) return;  // no locks here
    }
}

FileLock::~FileLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace Platform
