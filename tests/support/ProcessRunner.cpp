/*
 * Starts a program as a child process with pipes on its standard streams, feeds it input, gathers
 * both outputs and turns its end into a RunResult. runKrdesk and runKrx choose the path,
 * runProgram puts wine in front when the Wine variable is set, and run does the fork, the exec and
 * the poll loop. Paths come from environment variables first and from compile-time macros
 * otherwise. A program that cannot be started raises an exception, while one that runs too long is
 * killed and still yields a result.
 */
#include "support/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace krtest {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// Keeps the other status flags by reading them first, since F_SETFL replaces the whole set.
void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// True when every directory above `path` lets others pass and the file lets
// others run it.
bool reachableByOthers(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    // Walks upwards by cutting the last component: for "/root/build/krx" it checks "/root/build",
    // then "/root", and stops before "/" itself. The execute bit on a directory is the right to
    // pass through it.
    for (std::string dir = path; ;) {
        const size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
        if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    }
    return true;
}

// A program run as another user (setpriv) may lie in a tree that user cannot
// enter (a build below /root): run a copy from a world-readable place then.
std::string reachableProgram(const std::string& program) {
    // A bare name is left alone because run looks it up in PATH later.
    if (program.find('/') == std::string::npos || reachableByOthers(program)) return program;
    const std::string dir = "/tmp/krtest-bin-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0755);
    chmod(dir.c_str(), 0755);
    const std::string base = program.substr(program.find_last_of('/') + 1);
    // The process id in the name keeps parallel test processes apart, and later calls in one
    // process find the copy and reuse it.
    const std::string copy = dir + "/" + base + "." + std::to_string(getpid());
    if (access(copy.c_str(), X_OK) != 0) {
        const std::string tmp = copy + ".tmp";
        // The copy is made under a temporary name and renamed last, so the final path never shows
        // a half-written file. If any step fails, the original path is used.
        const std::string cmd = "cp -f '" + program + "' '" + tmp + "' && chmod 755 '" + tmp +
                                "' && mv -f '" + tmp + "' '" + copy + "'";
        if (std::system(cmd.c_str()) != 0) return program;
    }
    return copy;
}

}  // namespace

RunResult run(const std::string& program, const RunOptions& options) {
    std::vector<std::string> argv = options.prefix;
    // Only a prefix whose first word contains "setpriv" counts as another user; other wrappers get
    // the program path unchanged.
    const bool otherUser = !options.prefix.empty() &&
                           options.prefix[0].find("setpriv") != std::string::npos;
    argv.push_back(otherUser ? reachableProgram(program) : program);
    argv.insert(argv.end(), options.args.begin(), options.args.end());

    std::map<std::string, std::string> env = options.env;
    if (env.find("PATH") == env.end()) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

    // These arrays point into the strings of argv and envStrings, so neither vector may change
    // after this point. They are built before the fork, which leaves the child little to do before
    // execve.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (auto& e : envStrings) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0)
        throw std::runtime_error("pipe failed");
    int execPipe[2];  // reports an exec failure to the parent
    if (pipe(execPipe) != 0) throw std::runtime_error("pipe failed");
    // A successful exec closes this end by itself, so the parent then reads end of file; a failed
    // one leaves it open for sending errno.
    fcntl(execPipe[1], F_SETFD, FD_CLOEXEC);

    // The PATH lookup of a bare name uses the child's PATH, as a shell would.
    std::string resolved = argv[0];
    // execve does no PATH search, so the name is resolved here. The loop runs while start <= size
    // so that an empty last entry, which means the current directory, is tried too.
    if (resolved.find('/') == std::string::npos) {
        std::string path = env["PATH"];
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string dir = path.substr(start, end - start);
            std::string candidate = (dir.empty() ? "." : dir) + "/" + argv[0];
            if (access(candidate.c_str(), X_OK) == 0) {
                resolved = candidate;
                break;
            }
            start = end + 1;
        }
    }

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leads its own process group, so that a timeout can kill it together with the
        // processes it started.
        setpgid(0, 0);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!options.input) {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
        }
        // execPipe[1] is left out on purpose, as the child still needs it to report a failed chdir
        // or execve.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1], execPipe[0]})
            close(fd);
        // An ignored SIGPIPE would survive the exec, so the default action is put back for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            int e = errno;
            (void)!write(execPipe[1], &e, sizeof e);
            _exit(127);
        }
        execve(resolved.c_str(), cargv.data(), cenv.data());
        int e = errno;
        (void)!write(execPipe[1], &e, sizeof e);
        _exit(127);
    }
    // The parent must drop its copies of the child's ends; with a write end still open here, the
    // reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    close(execPipe[1]);

    int execErr = 0;
    // Blocks until the exec is decided: a full int means failure, zero bytes mean the program is
    // running.
    if (read(execPipe[0], &execErr, sizeof execErr) == sizeof execErr) {
        close(execPipe[0]);
        close(outPipe[0]);
        close(errPipe[0]);
        close(inPipe[1]);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + resolved + ": " + std::strerror(execErr));
    }
    close(execPipe[0]);

    RunResult result;
    std::string input = options.input.value_or("");
    size_t written = 0;
    int inFd = inPipe[1];
    // With an empty input string the child's pipe is closed at once and it reads end of file.
    if (!options.input || input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of a large input could hang both sides, with the child stuck on a full
        // output pipe that nobody reads.
        setNonBlocking(inFd);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    const double deadline = nowSeconds() + options.timeoutSeconds;
    bool killed = false;
    // Runs until both outputs reach end of file, not merely until the child exits, so descendants
    // holding the pipes are waited for as well.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // The 200 ms limit lets the deadline be checked even when the child is silent.
        int rc = poll(fds, n, 200);
        if (rc < 0 && errno != EINTR) break;
        if (!killed && nowSeconds() > deadline) {
            // The negative id addresses the whole group. The loop then goes on, collecting what
            // was already written until the pipes close.
            kill(-pid, SIGKILL);
            killed = true;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up without data also sets revents, and the read below then returns 0 and
            // closes the descriptor.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                ssize_t w = write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Any other write error gives up the rest of the input by marking it as sent.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written >= input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                (fd == outFd ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fd);
                if (fd == outFd) outFd = -1; else errFd = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signaled = true;
        // Follows the shell convention: SIGKILL, signal 9, gives 137.
        result.status = 128 + WTERMSIG(wstatus);
    }
    if (killed) result.err += "\n[test runner: killed after timeout]\n";
    return result;
}

bool underWine() {
    const char* v = std::getenv("KR_TEST_WIN_BIN_DIR");
    return v && *v;
}

std::string winBinDir() { return envOr("KR_TEST_WIN_BIN_DIR", ""); }

std::string krdeskPath() {
    if (underWine()) return winBinDir() + "/app/krdesk.exe";
    return envOr("KR_TEST_KRDESK_BIN", KR_TEST_KRDESK);
}

std::string krxPath() {
    if (underWine()) return winBinDir() + "/launcher/krx.exe";
    return envOr("KR_TEST_KRX_BIN", KR_TEST_KRX);
}

namespace {

RunResult runProgram(const std::string& program, const RunOptions& options) {
    if (!underWine()) return run(program, options);
    RunOptions o = options;
    std::vector<std::string> command = wineCommand(program, o.env);
    // All but the last word goes behind the caller's prefix, giving for instance setpriv, its
    // options, then wine. The program stays separate so that run can still swap in a reachable
    // copy.
    o.prefix.insert(o.prefix.end(), command.begin(), command.end() - 1);
    return run(command.back(), o);
}

}  // namespace

std::vector<std::string> wineCommand(const std::string& program,
                                     std::map<std::string, std::string>& env) {
    if (!underWine()) return {program};
    // WINEPREFIX and WINEDEBUG replace what the caller put in the map, whereas a HOME given there
    // is kept.
    env["WINEPREFIX"] = envOr("WINEPREFIX", KR_TEST_WINE_PREFIX);
    env["WINEDEBUG"] = "-all";
    // The prefix wine needs belongs to the user who runs the tests.
    if (env.find("HOME") == env.end()) env["HOME"] = envOr("HOME", "/root");
    return {"/usr/bin/wine", program};
}

RunResult runKrdesk(const RunOptions& options) { return runProgram(krdeskPath(), options); }
RunResult runKrx(const RunOptions& options) { return runProgram(krxPath(), options); }

std::optional<std::vector<std::string>> unprivilegedPrefix() {
    // An empty list means no wrapper is needed, which differs from nullopt.
    if (geteuid() != 0) return std::vector<std::string>{};
    if (access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups"};
}

std::string sourceDir() { return KR_TEST_SOURCE_DIR; }

}  // namespace krtest
