#include "krx_platform.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace krx {

std::filesystem::path to_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string from_path(const std::filesystem::path& p) { return p.native(); }

std::string getenv_w(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
}

// The line editor (krx_line_posix.cpp) counts the columns that output to
// the terminal leaves, to know where a prompt ends.
void note_terminal_output(const std::string& bytes);

namespace {

bool g_output_lost = false;

// False when a write failed; `error` then holds its errno.
bool write_all(int fd, const std::string& s, int& error) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool is_terminal(int fd) {
    static const bool out = ::isatty(1) != 0;
    static const bool err = ::isatty(2) != 0;
    return fd == 1 ? out : err;
}

}  // namespace

void write_out(const std::string& utf8) {
    int error = 0;
    if (is_terminal(1)) note_terminal_output(utf8);
    if (!write_all(1, utf8, error) && error != EPIPE) g_output_lost = true;
}

void write_err(const std::string& utf8) {
    int error = 0;
    if (is_terminal(1) && is_terminal(2)) note_terminal_output(utf8);
    write_all(2, utf8, error);
}

bool output_lost() { return g_output_lost; }

std::string executable_path() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    // readlink adds no terminating zero, so the length comes from its return value.
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool write_target(const std::filesystem::path& p, std::filesystem::path& target) {
    std::filesystem::path cur = p;
    for (int hops = 0; hops <= 40; ++hops) {  // the kernel's own limit
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            target = cur;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = cur;
            return true;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return false;
        const std::filesystem::path next(std::string(buf.data(), static_cast<std::size_t>(n)));
        cur = next.is_absolute() ? next : cur.parent_path() / next;
    }
    return false;
}

namespace {

// The names of a file's extended attributes (`fd` when not negative);
// a file system without them has none.
bool attribute_names(const char* path, int fd, std::vector<std::string>& names) {
    names.clear();
    std::string buf(256, '\0');
    ssize_t n;
    while ((n = fd >= 0 ? ::flistxattr(fd, &buf[0], buf.size()) : ::listxattr(path, &buf[0], buf.size())) < 0) {
        if (errno == ENOTSUP) return true;
        if (errno != ERANGE) return false;
        buf.assign(buf.size() * 4, '\0');
    }
    buf.resize(static_cast<std::size_t>(n));
    for (std::size_t at = 0; at < buf.size();) {
        const std::size_t end = std::min(buf.find('\0', at), buf.size());
        if (end > at) names.push_back(buf.substr(at, end - at));
        at = end + 1;
    }
    return true;
}

// Gives the new file `fd` the extended attributes of `like` (its access ACL
// among them) and takes away any it got that `like` lacks (an ACL inherited
// from the directory), each as far as it may be given. After the mode: an
// ACL sets the group bits to its mask, which a later chmod would overwrite
// with the group's bits.
void copy_attributes(const char* like, int fd) {
    std::vector<std::string> want, have;
    if (!attribute_names(like, -1, want) || !attribute_names(nullptr, fd, have)) return;
    for (const std::string& name : have)
        if (std::find(want.begin(), want.end(), name) == want.end()) ::fremovexattr(fd, name.c_str());
    for (const std::string& name : want) {
        std::string value(256, '\0');
        ssize_t n;
        while ((n = ::getxattr(like, name.c_str(), &value[0], value.size())) < 0 && errno == ERANGE)
            value.assign(value.size() * 4, '\0');
        if (n >= 0) ::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(n), 0);
    }
}

}  // namespace

std::filesystem::path write_temp_file(const std::filesystem::path& dir, const std::string& text,
                                      const std::filesystem::path& like, bool& denied) {
    denied = false;
    struct stat old {};
    const bool keep = !like.empty() && ::stat(like.c_str(), &old) == 0;
    const std::string base = ".krtmp-" + std::to_string(::getpid()) + "-";
    std::string name;
    int fd = -1;
    for (unsigned long n = 1; fd < 0 && n <= 100000; ++n) {
        name = (dir / (base + std::to_string(n))).native();
        // Readable by nobody else until it has the old file's bits.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keep ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            denied = errno == EACCES || errno == EPERM || errno == EROFS;
            return {};
        }
    }
    if (fd < 0) return {};

    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += static_cast<std::size_t>(w);
    }
    if (ok && keep) {
        // Owner first (a chown clears set-id bits); whoever may not give the
        // owner back may still give the group. Then the bits, then the ACL
        // and the other attributes, as far as they may be given.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            (void)ignored;
        }
        ::fchmod(fd, old.st_mode & 07777);  // some file systems keep no bits
        copy_attributes(like.c_str(), fd);
    }
    // EINVAL: a file system that has nothing to sync.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = false;
    struct stat now {};
    if (ok && (::fstat(fd, &now) != 0 || static_cast<unsigned long long>(now.st_size) != text.size())) ok = false;
    if (::close(fd) != 0 && errno != EINTR) ok = false;
    if (!ok) {
        ::unlink(name.c_str());
        return {};
    }
    return std::filesystem::path(name);
}

bool remove_file(const std::filesystem::path& p) { return ::unlink(p.c_str()) == 0; }

StartResult start_runner(const std::string& runner, const std::string& work_dir, bool detach) {
    StartResult result;
    int report[2];
    // A successful exec closes the child's write end through O_CLOEXEC, and the parent then reads
    // end of file, which means "started".
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = static_cast<unsigned long>(errno);
        result.error_text = std::strerror(errno);
        return result;
    }
    // Output still buffered here must appear before the runner's own, and must not be copied into
    // the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        result.error = static_cast<unsigned long>(e);
        result.error_text = std::strerror(e);
        return result;
    }
    if (pid == 0) {
        // No shell parses the paths: the runner gets them as two arguments.
        if (detach) ::setsid();
        int e = 0;
        // The directory changes before the runner is looked up, so a relative runner path is
        // resolved against work_dir.
        if (::chdir(work_dir.c_str()) != 0) {
            e = errno;
        } else {
            const char* p = "-p";
            if (::access(runner.c_str(), X_OK) == 0) {
                char* const argv[] = {const_cast<char*>(runner.c_str()), const_cast<char*>(p),
                                      const_cast<char*>(work_dir.c_str()), nullptr};
                ::execv(runner.c_str(), argv);
                e = errno;
            }
            // Here `e` is 0 when access refused the runner and ENOEXEC when execv did not know its
            // format. Other exec errors go to the parent without a second try.
            if (e == 0 || e == ENOEXEC) {
                // Not executable, or a script without "#!": the shell reads it.
                char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>(runner.c_str()),
                                      const_cast<char*>(p), const_cast<char*>(work_dir.c_str()), nullptr};
                ::execv("/bin/sh", argv);
                e = errno;
            }
        }
        // Reached only when chdir or exec failed. _exit then leaves the exit handlers inherited
        // from the parent unrun.
        ssize_t ignored = ::write(report[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        // Blocks until the child execs or reports. The parent's own write end has to be closed
        // before this, or end of file would never come.
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int ws;
        // The failed child has already reported and is exiting; waiting for it leaves no zombie.
        while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        result.error = static_cast<unsigned long>(child_errno);
        result.error_text = std::strerror(child_errno);
        return result;
    }
    result.started = true;
    if (detach) return result;
    int ws = 0;
    pid_t w;
    do {
        w = ::waitpid(pid, &ws, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) return result;  // exit code unreadable: 0
    if (WIFEXITED(ws)) {
        result.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        // Follows the shell convention: a runner killed by signal 9 gives 137.
        result.status = 128 + WTERMSIG(ws);
    }
    return result;
}

NameResult link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return NameResult::Done;
    return errno == EEXIST ? NameResult::Taken : NameResult::Failed;
}

NameResult rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return NameResult::Done;
    if (errno == EEXIST) return NameResult::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return NameResult::Failed;
    // A file system without it: the name is looked at, then taken.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return NameResult::Taken;
    return ::rename(from.c_str(), to.c_str()) == 0 ? NameResult::Done : NameResult::Failed;
}

bool renames_over_open_files() { return true; }

bool may_move(const std::filesystem::path& p) {
    struct stat file {}, dir {};
    const std::filesystem::path parent = p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
    if (::lstat(p.c_str(), &file) != 0 || ::stat(parent.c_str(), &dir) != 0) return true;
    const uid_t me = ::geteuid();
    return !(dir.st_mode & S_ISVTX) || me == 0 || me == file.st_uid || me == dir.st_uid;
}

FileLock::FileLock(const std::filesystem::path& p) {
    for (int round = 0; round < 1000; ++round) {
        struct stat named {};
        if (::stat(p.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
        int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat held {};
        int r = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) ? 0 : -1;
        if (r == 0) {
            do {
                r = ::flock(fd, LOCK_EX);
            } while (r != 0 && errno == EINTR);
        }
        struct stat now {};
        if (r == 0 && ::stat(p.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            handle_ = fd;
            return;
        }
        ::close(fd);
        if (r != 0) return;
    }
}

void FileLock::release() {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace krx
