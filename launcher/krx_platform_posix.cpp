/*
 * Implements the platform layer with POSIX calls: text and paths pass through unchanged, and
 * standard input and output go straight to descriptors 0, 1 and 2 without stdio buffers. The
 * runner is started with fork and exec. A close-on-exec pipe lets the child report a failed start,
 * so the caller can tell that from a runner that ran and returned an error status.
 */
#include "krx_platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
        // write may take only part of the data, so the loop resumes at `done`. A signal repeats
        // the call; another error drops the rest silently.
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
        // End of input and a read error both return false, with the bytes read so far left in
        // `line`.
        if (r <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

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

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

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

}  // namespace krx
