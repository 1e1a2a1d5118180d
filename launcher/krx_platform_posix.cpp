#include "krx_platform.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

namespace {

void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace

void write_out(const std::string& utf8) { write_all(1, utf8); }
void write_err(const std::string& utf8) { write_all(2, utf8); }

bool read_line(std::string& line) {
    line.clear();
    // Byte by byte: nothing behind the line end may be taken from a pipe
    // that the runner reads next.
    while (true) {
        char c;
        ssize_t r = ::read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

std::string executable_path() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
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
// from the directory). After the mode: an ACL sets the group bits to its
// mask, which a later chmod would overwrite with the group's bits.
bool copy_attributes(const char* like, int fd) {
    std::vector<std::string> want, have;
    if (!attribute_names(like, -1, want) || !attribute_names(nullptr, fd, have)) return false;
    for (const std::string& name : have)
        if (std::find(want.begin(), want.end(), name) == want.end() && ::fremovexattr(fd, name.c_str()) != 0)
            return false;
    for (const std::string& name : want) {
        std::string value(256, '\0');
        ssize_t n;
        while ((n = ::getxattr(like, name.c_str(), &value[0], value.size())) < 0) {
            if (errno != ERANGE) return false;
            value.assign(value.size() * 4, '\0');
        }
        if (::fsetxattr(fd, name.c_str(), value.data(), static_cast<std::size_t>(n), 0) != 0) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path write_temp_file(const std::filesystem::path& dir, const std::string& text,
                                      const std::filesystem::path& like, bool& denied, bool& kept) {
    denied = false;
    kept = true;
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
        // Owner first (a chown clears set-id bits), then the bits, then the
        // ACL and the other attributes.
        struct stat mine {};
        kept = ::fstat(fd, &mine) == 0;
        if (kept && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            kept = false;
            // Whoever may not give the owner back may still give the group.
            int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            (void)ignored;
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0) kept = false;  // some file systems keep no bits
        if (!copy_attributes(like.c_str(), fd)) kept = false;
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

namespace {

bool write_all_fd(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all_fd(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool put_from_start(int fd, const std::string& text) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && write_all_fd(fd, text) &&
           ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
}

}  // namespace

bool copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    std::string bytes;
    const bool read_ok = in >= 0 && ::fstat(in, &st) == 0 && S_ISREG(st.st_mode) && read_all_fd(in, bytes);
    if (in >= 0) ::close(in);
    if (!read_ok) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) return false;
    bool ok = write_all_fd(out, bytes) && ::fsync(out) == 0;
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

bool rewrite_in_place(const std::filesystem::path& p, const std::string& text) {
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string old;
    const bool have_old = read_all_fd(fd, old);
    // Overwritten before it is shortened, so its blocks stay its own.
    const bool ok = put_from_start(fd, text);
    if (!ok && have_old) put_from_start(fd, old);
    const bool closed = ::close(fd) == 0;
    return ok && closed;
}

bool remove_file(const std::filesystem::path& p) { return ::unlink(p.c_str()) == 0; }

StartResult start_runner(const std::string& runner, const std::string& work_dir, bool detach) {
    StartResult result;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = static_cast<unsigned long>(errno);
        result.error_text = std::strerror(errno);
        return result;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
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
            if (e == 0 || e == ENOEXEC) {
                // Not executable, or a script without "#!": the shell reads it.
                char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>(runner.c_str()),
                                      const_cast<char*>(p), const_cast<char*>(work_dir.c_str()), nullptr};
                ::execv("/bin/sh", argv);
                e = errno;
            }
        }
        ssize_t ignored = ::write(report[1], &e, sizeof e);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int ws;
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
        result.status = 128 + WTERMSIG(ws);
    }
    return result;
}

}  // namespace krx
