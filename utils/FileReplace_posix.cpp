// Writing and copying files on Linux so that no failure leaves a file half
// done: the new bytes go to a temporary file beside the target, every read
// and write is checked, the size is checked, and only then is it renamed.
#include "utils/Platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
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

// Copies `in`, a regular file of `size` bytes when it was opened, to its
// end into `out`; `copied` counts the bytes. The kernel copies without a
// trip through this process where it can; a short count past the known size
// is the end of the file, so a small file takes one call.
bool copyAll(int in, int out, std::uint64_t size, std::uint64_t& copied) {
    static std::vector<char> buf(1 << 17);
    static bool kernelCopy = true;
    copied = 0;
    while (kernelCopy) {
        const std::size_t want = size >= copied + (1u << 30) ? (1u << 30) : static_cast<std::size_t>(size - copied) + 1;
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Not between these two files (another file system, an old
            // kernel): the plain reads and writes below.
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                if (errno == ENOSYS) kernelCopy = false;
                break;
            }
            return false;
        }
        copied += static_cast<std::uint64_t>(n);
        if (n == 0 || (copied >= size && static_cast<std::size_t>(n) < want)) return true;
    }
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

// A name under /proc/<pid>/fd or /dev/fd stands for a descriptor a process
// holds (/dev/stdout leads there): it is written as a stream, never replaced.
// `own` is the descriptor's number where it is this process's own
// (/dev/fd/N, /proc/self/fd/N, /proc/<own pid>/fd/N), else -1.
bool isDescriptorPath(const std::string& path, int& own) {
    own = -1;
    std::size_t at = 0;
    static const char* const kPrefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"};
    for (const char* prefix : kPrefixes)
        if (path.compare(0, std::char_traits<char>::length(prefix), prefix) == 0)
            at = std::char_traits<char>::length(prefix);
    if (at == 0) {
        if (path.compare(0, 6, "/proc/") != 0) return false;
        std::size_t i = 6;
        while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
        if (i == 6 || path.compare(i, 4, "/fd/") != 0) return false;
        if (path.compare(6, i - 6, std::to_string(::getpid())) != 0) return true;
        at = i + 4;
    }
    long n = 0;
    for (std::size_t i = at; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9' || n > INT_MAX / 10) return true;
        n = n * 10 + (path[i] - '0');
    }
    if (at < path.size() && n <= INT_MAX) own = static_cast<int>(n);
    return true;
}

// Follows a chain of symbolic links to the file it ends at, which need not
// exist (a dangling link's target is where the file is to be made). Relative
// link texts are read from the link's own directory. ELOOP for a loop. A
// chain that reaches a descriptor's name stops there (`descriptor`, and
// `own` as isDescriptorPath gives it).
bool resolveLinks(std::string path, std::string& out, bool& descriptor, int& own) {
    descriptor = false;
    for (int depth = 0; depth <= 40; ++depth) {
        if (isDescriptorPath(path, own)) {
            descriptor = true;
            out = path;
            return true;
        }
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

// The names of a file's extended attributes (`fd` when not negative, else
// `path`); a file system without them has none.
bool attributeNames(const std::string& path, int fd, std::vector<std::string>& names) {
    names.clear();
    std::string buf(256, '\0');
    while (true) {
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, &buf[0], buf.size()) : ::listxattr(path.c_str(), &buf[0], buf.size());
        if (n >= 0) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno == ENOTSUP) return true;
        if (errno != ERANGE) return false;
        buf.assign(buf.size() * 4, '\0');
    }
    for (std::size_t at = 0; at < buf.size();) {
        const std::size_t end = buf.find('\0', at);
        const std::size_t stop = end == std::string::npos ? buf.size() : end;
        if (stop > at) names.push_back(buf.substr(at, stop - at));
        at = stop + 1;
    }
    return true;
}

bool attributeValue(const std::string& path, const std::string& name, std::string& value) {
    value.assign(256, '\0');
    while (true) {
        const ssize_t n = ::getxattr(path.c_str(), name.c_str(), &value[0], value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
        value.assign(value.size() * 4, '\0');
    }
}

// Gives the new file `fd` the extended attributes of `target`, its access
// ACL among them, and takes away those it got that the target lacks (an ACL
// inherited from the directory). Runs after the mode is set: an ACL sets the
// group bits to its mask, and a later chmod would put the group's bits there.
// False when one of them cannot be given.
bool copyAttributes(const std::string& target, int fd) {
    std::vector<std::string> want, have;
    if (!attributeNames(target, -1, want) || !attributeNames("", fd, have)) return false;
    if (want.empty() && have.empty()) return true;
    for (const std::string& name : have) {
        bool wanted = false;
        for (const std::string& w : want) wanted = wanted || w == name;
        if (!wanted && ::fremovexattr(fd, name.c_str()) != 0) return false;
    }
    std::string value;
    for (const std::string& name : want) {
        if (!attributeValue(target, name, value)) return false;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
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

// Written through the descriptor itself, after what this process already
// printed to it: opening its name again would truncate a file the shell
// redirected it into (an appended one too), and the lines printed next
// would overwrite the text from its start.
bool writeOwnDescriptor(int fd, const std::string& content) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    return writeAll(fd, content.data(), content.size());
}

// Devices, FIFOs and another process's descriptors: written as a stream,
// nothing to stage or restore. A file behind such a descriptor is that
// process's output: the text goes on at its end, never cutting it.
bool writeStream(const std::string& target, const std::string& content) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, content.data(), content.size());
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

// Opens a copy's source for reading, links followed (`flags` may add
// O_NOFOLLOW). Only a regular file's content is copied: a FIFO or a device
// is refused without waiting for a writer (the open does not block), a link
// to a directory ends here too.
int openSource(int dir, const char* name, int flags, struct stat& st, std::error_code& ec) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) {
        ec = lastError();
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        ec = lastError();
    } else if (S_ISREG(st.st_mode)) {
        return fd;
    } else {
        ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::not_supported);
    }
    ::close(fd);
    return -1;
}

bool isPermissionError(int e) { return e == EACCES || e == EPERM; }

// The rest of a copy, from the open source `in` of status `src`.
bool copyOpenFile(int in, const struct stat& src, const std::string& target, CopyRule rule, std::error_code& ec) {
    const mode_t mode = src.st_mode & 0777;
    const std::uint64_t size = static_cast<std::uint64_t>(src.st_size);
    std::uint64_t copied = 0;

    if (rule == CopyRule::IntoNewTree) {
        // The whole tree is staged already: the file is made where it goes.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        const bool ok = out >= 0 && copyAll(in, out, size, copied) && copied >= size && finish(out, copied, false);
        if (!ok) {
            ec = lastError();
            if (out >= 0) discard(-1, target);
        }
        return ok;
    }

    std::string tmp;
    const int out = makeTemporary(directoryOf(target), mode, tmp);
    if (out < 0) {
        ec = lastError();
        return false;
    }
    bool ok = copyAll(in, out, size, copied);
    // Fewer bytes than the file held when it was opened: the read was cut.
    if (ok && copied < size) {
        errno = EIO;
        ok = false;
    }
    if (!ok || !finish(out, copied, false)) {
        ec = lastError();
        discard(ok ? -1 : out, tmp);
        return false;
    }
    // First as a new name: the usual case, and nothing there to keep.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    bool placed = false;
    if (errno == EEXIST && rule == CopyRule::ReplaceItem) {
        // An old item goes only once the new file is on disk. A file cannot
        // be renamed over a directory: an empty one goes first, one that is
        // not empty stays and the copy fails.
        const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        placed = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (placed) {
            placed = ::rename(tmp.c_str(), target.c_str()) == 0;
            if (!placed && errno == EISDIR)
                placed = ::rmdir(target.c_str()) == 0 && ::rename(tmp.c_str(), target.c_str()) == 0;
        }
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the exclusive rename.
        struct stat old {};
        const bool exists = ::lstat(target.c_str(), &old) == 0;
        if (exists && rule == CopyRule::NewFile) {
            errno = EEXIST;
        } else {
            placed = !(exists && S_ISDIR(old.st_mode) && ::rmdir(target.c_str()) != 0) &&
                     (rule == CopyRule::NewFile ? renameNoReplace(tmp, target)
                                                : ::rename(tmp.c_str(), target.c_str()) == 0);
        }
    }
    if (!placed) {
        ec = lastError();
        discard(-1, tmp);
        return false;
    }
    return true;
}

// ---- Trees ----

// What the tree copy makes of an entry. The one test of whether the walk
// sees a link: a link is never entered.
bool isLinkEntry(unsigned char type, const struct stat* st) {
    return st ? S_ISLNK(st->st_mode) : type == DT_LNK;
}

struct DirCloser {
    DIR* dir;
    ~DirCloser() {
        if (dir) ::closedir(dir);
    }
};

bool fillDirectory(int from, int made, mode_t mode, mode_t mask, std::error_code& ec);

// Copies the entries of the directory `from` into the new, empty directory
// `to` (both open; `to` is closed here).
bool copyEntries(int from, int to, mode_t mask, std::error_code& ec) {
    const int listFd = ::dup(from);
    if (listFd < 0) {
        ec = lastError();
        ::close(to);
        return false;
    }
    DirCloser list{::fdopendir(listFd)};
    if (!list.dir) {
        ec = lastError();
        ::close(listFd);
        ::close(to);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const struct dirent* e = ::readdir(list.dir);
        if (!e) {
            if (errno != 0) {
                ec = lastError();
                ok = false;
            }
            break;
        }
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        unsigned char type = e->d_type;
        struct stat own {};
        const struct stat* known = nullptr;
        if (type == DT_UNKNOWN) {
            if (::fstatat(from, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
                ec = lastError();
                ok = false;
                break;
            }
            known = &own;
            type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISREG(own.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (isLinkEntry(type, known)) {
            // A link to a directory is an empty directory, a link to a file
            // its content, any other link a link again (failures ignored).
            struct stat st {};
            if (::fstatat(from, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
                if (::mkdirat(to, name, 0777) != 0) {
                    ec = lastError();
                    ok = false;
                }
            } else if (S_ISREG(st.st_mode)) {
                type = DT_REG;
            } else {
                std::string text(PATH_MAX, '\0');
                const ssize_t n = ::readlinkat(from, name, &text[0], text.size());
                if (n > 0 && static_cast<std::size_t>(n) < text.size()) {
                    text.resize(static_cast<std::size_t>(n));
                    const int ignored = ::symlinkat(text.c_str(), to, name);
                    (void)ignored;
                }
            }
            if (type != DT_REG) continue;
        }
        if (type == DT_DIR) {
            const int sub = ::openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (sub < 0 || ::fstat(sub, &st) != 0) {
                ec = lastError();
                if (sub >= 0) ::close(sub);
                ok = false;
                break;
            }
            // Filled while it is the user's alone; its own bits at the end.
            int made = -1;
            if (::mkdirat(to, name, 0700) == 0) made = ::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made < 0) {
                ec = lastError();
                ::close(sub);
                ok = false;
                break;
            }
            ok = fillDirectory(sub, made, st.st_mode, mask, ec);
            ::close(sub);
        } else if (type == DT_REG) {
            struct stat st {};
            const int in = openSource(from, name, 0, st, ec);
            if (in < 0) {
                // Only what is a regular file when it is opened is copied.
                if (ec == std::errc::not_supported) continue;
                ok = false;
                break;
            }
            const mode_t mode = st.st_mode & 0777;
            const int out = ::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            std::uint64_t copied = 0;
            const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
            ok = out >= 0 && copyAll(in, out, size, copied) && copied >= size;
            if (ok && (mode & mask) != 0) ok = ::fchmod(out, mode) == 0;  // bits the umask took
            if (!ok && out >= 0 && errno == 0) errno = EIO;
            if (out >= 0) {
                if (ok) {
                    ok = finish(out, copied, false);
                } else {
                    const int saved = errno;
                    ::close(out);
                    errno = saved;
                }
            }
            if (!ok) ec = lastError();
            ::close(in);
        }
        // Anything else (a FIFO, a device, a socket) is left out.
    }
    if (::close(to) != 0 && ok) {
        ec = lastError();
        ok = false;
    }
    return ok;
}

// Fills the new directory `made` (open; closed here) from `from`, then gives
// it the bits of `mode`: it stays the user's alone while it is filled, so a
// read-only or private source directory is copied whole and stays private.
bool fillDirectory(int from, int made, mode_t mode, mode_t mask, std::error_code& ec) {
    const int keep = ::dup(made);
    bool ok = keep >= 0 && copyEntries(from, made, mask, ec);
    if (keep < 0) {
        ec = lastError();
        ::close(made);
    }
    if (ok && ::fchmod(keep, mode & 07777) != 0) {
        ec = lastError();
        ok = false;
    }
    if (keep >= 0) ::close(keep);
    return ok;
}

// Removes `name` in the directory `dir` with everything below it. A
// directory that its owner may not write or enter is opened up first, so
// read-only parts go too; links are removed, never followed.
bool removeAt(int dir, const char* name) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) {
        ::fchmod(fd, (st.st_mode & 07777) | 0700);
        ::close(fd);
        fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return false;
    DirCloser list{::fdopendir(fd)};
    if (!list.dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const struct dirent* e = ::readdir(list.dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        if (!removeAt(fd, n)) ok = false;
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 && ok;
}

bool removeTree(const std::string& path) { return removeAt(AT_FDCWD, path.c_str()); }

}  // namespace

bool writeFileAtomically(const std::string& utf8Path, const std::string& content) {
    std::filesystem::path given;
    if (utf8Path.empty() || !toFsPath(utf8Path, given)) return false;
    std::string target;
    bool descriptor = false;
    int own = -1;
    if (!resolveLinks(given.native(), target, descriptor, own)) return false;
    if (descriptor) return own >= 0 ? writeOwnDescriptor(own, content) : writeStream(target, content);

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // A device or a FIFO takes the bytes where it is.
        if (!S_ISREG(st.st_mode)) return writeStream(target, content);
        // The same right as opening it for writing, without changing it.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return false;
        ::close(probe);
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
        // The bits first, then the ACL and the other attributes.
        kept = kept && ::fchmod(fd, st.st_mode & 07777) == 0 && copyAttributes(target, fd);
        // What cannot be given back (a group the user is not in, an
        // attribute only the system may set) stays where the file is.
        if (!kept) {
            discard(fd, tmp);
            return rewriteInPlace(target, content);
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
    struct stat src {};
    const int in = openSource(AT_FDCWD, from.c_str(), 0, src, ec);
    if (in < 0) return false;
    const bool ok = copyOpenFile(in, src, to.native(), rule, ec);
    ::close(in);
    return ok;
}

bool replaceTree(const std::filesystem::path& source, const std::filesystem::path& target, std::error_code& ec) {
    const std::string& to = target.native();
    const int from = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (from < 0 || ::fstat(from, &st) != 0) {
        ec = lastError();
        if (from >= 0) ::close(from);
        return false;
    }
    // The new tree is built beside the old one, which stays whole until the
    // new tree is complete.
    const std::string dir = directoryOf(to);
    const std::string prefix = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    std::string staged;
    int made = -1;
    for (int attempt = 0; attempt < 1000 && made < 0; ++attempt) {
        staged = prefix + nextTemporaryName();
        if (::mkdir(staged.c_str(), 0700) == 0) {
            made = ::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made < 0) ::rmdir(staged.c_str());
            break;
        }
        if (errno != EEXIST) break;
    }
    if (made < 0) {
        ec = lastError();
        ::close(from);
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const bool ok = fillDirectory(from, made, st.st_mode, mask, ec);
    ::close(from);
    if (!ok) {
        removeTree(staged);
        return false;
    }

    // One step where the system has it: the new tree and the old trade names.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        removeTree(staged);
        return true;
    }
    int e = errno;
    if (e == ENOENT) {
        if (renameNoReplace(staged, to)) return true;
        e = errno;
    }
    if (e == EINVAL || e == ENOSYS) {
        // Without it: the old tree aside, the new one in, the old one gone.
        std::string aside;
        bool moved = false;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            aside = prefix + nextTemporaryName();
            struct stat taken {};
            if (::lstat(aside.c_str(), &taken) == 0) continue;
            moved = ::rename(to.c_str(), aside.c_str()) == 0;
            break;
        }
        if (moved || errno == ENOENT) {
            if (::rename(staged.c_str(), to.c_str()) == 0) {
                if (moved) removeTree(aside);
                return true;
            }
            e = errno;
            if (moved) ::rename(aside.c_str(), to.c_str());
        } else {
            e = errno;
        }
    }
    ec = std::error_code(e, std::generic_category());
    removeTree(staged);
    return false;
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
