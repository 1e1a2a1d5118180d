// posix_openpt needs no extra library, unlike forkpty.
#include "support/Pty.h"

#include "support/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace krtest {

namespace {

// Monotonic time, so that setting the system clock during a test neither shortens nor stretches a
// deadline.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads what is there within `ms`; false once the terminal is closed.
bool pump(int master, std::string& screen, int ms) {
    pollfd p{master, POLLIN, 0};
    const int rc = poll(&p, 1, ms);
    // A timeout or a failed poll counts as "still open"; callers keep their own deadline, so
    // silence for `ms` is no error.
    if (rc <= 0) return true;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
        screen.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // End of file or a real read error means the terminal is gone; an interrupted read only means
    // trying again.
    return n < 0 && errno == EINTR;
}

}  // namespace

PtyResult runInPty(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::map<std::string, std::string>& env,
                   const std::vector<PtyStep>& steps, int timeoutSeconds) {
    PtyResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // Copied at once, because ptsname returns a buffer that a later call may overwrite. While
    // `probe` holds this side open, the child's exit does not hang up the master, so its end is
    // noticed through waitpid.
    const std::string slaveName = ptsname(master);
    // Kept open here too, so that the terminal's modes can be read at the end.
    const int probe = open(slaveName.c_str(), O_RDWR | O_NOCTTY);

    // Everything execve needs is built before the fork, so the child allocates nothing. cargv and
    // cenv point into the strings of argv and envs, which must not change or grow after this.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs;
    for (const auto& kv : env) envs.push_back(kv.first + "=" + kv.second);
    if (env.find("PATH") == env.end()) envs.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A new session has no controlling terminal yet, which TIOCSCTTY below requires.
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0) _exit(126);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        // If the slave itself landed on 0, 1 or 2, closing it would take away a standard stream.
        if (slave > 2) close(slave);
        close(master);
        if (probe >= 0) close(probe);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // execve does not search PATH, and a relative program path counts from `cwd`, as chdir has
        // already happened. _exit then leaves without running the parent's exit handlers or
        // flushing its copied buffers.
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }

    // One deadline covers all steps and the wait for the exit together.
    const double deadline = now() + timeoutSeconds;
    std::size_t seen = 0;
    bool open_ = true;
    for (const PtyStep& step : steps) {
        for (;;) {
            // The search starts behind the previous match, so a repeated prompt needs a new
            // appearance. With "> a> " on the screen and two steps waiting for "> ", the first
            // matches at 0 and sets seen to 2, the second matches at 3. An empty waitFor matches
            // at once.
            const std::size_t at = result.screen.find(step.waitFor, seen);
            if (at != std::string::npos) {
                seen = at + step.waitFor.size();
                break;
            }
            if (!open_ || now() > deadline) {
                result.timedOut = true;
                result.failedStep = step.waitFor;
                break;
            }
            open_ = pump(master, result.screen, 50);
        }
        if (result.timedOut) break;
        // A short pause lets the program switch the terminal to raw mode
        // before the key comes, as it would for a person.
        usleep(100 * 1000);
        // Setting the size on the master changes it for the program's side too, and the kernel
        // signals SIGWINCH to the foreground process group.
        if (step.rows > 0 && step.cols > 0) {
            winsize ws{};
            ws.ws_row = static_cast<unsigned short>(step.rows);
            ws.ws_col = static_cast<unsigned short>(step.cols);
            ioctl(master, TIOCSWINSZ, &ws);
        }
        // A long paste may be taken in parts.
        std::size_t typed = 0;
        while (typed < step.keys.size()) {
            const ssize_t n = write(master, step.keys.data() + typed, step.keys.size() - typed);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            typed += static_cast<std::size_t>(n);
        }
        if (typed < step.keys.size()) break;
    }

    int status = 0;
    // The screen is read while waiting: a child that fills the terminal's buffer would otherwise
    // block in write and never exit. The pump also paces this loop.
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        open_ = pump(master, result.screen, 50) && open_;
    }
    // Collects output the child wrote just before it ended, until nothing more is waiting.
    while (pump(master, result.screen, 20) && open_) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // A program killed at the deadline gives 128 + 9 = 137.
    if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);

    termios t{};
    // Read only after the child has ended, so the flags show the state it left behind. Without a
    // probe, echoRestored stays false.
    if (probe >= 0 && tcgetattr(probe, &t) == 0) {
        result.echoRestored = (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    if (probe >= 0) close(probe);
    close(master);
    return result;
}

namespace {

PtyResult runProgramInPty(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, std::map<std::string, std::string> env,
                          const std::vector<PtyStep>& steps, int timeoutSeconds) {
    // `env` is taken by value because wineCommand may add variables to it, and this must happen
    // before it is passed on. The first element becomes the program, the rest go in front of the
    // caller's arguments.
    std::vector<std::string> command = wineCommand(program, env);
    command.insert(command.end(), args.begin(), args.end());
    const std::vector<std::string> rest(command.begin() + 1, command.end());
    return runInPty(command.front(), rest, cwd, env, steps, timeoutSeconds);
}

}  // namespace

PtyResult runKrdeskInPty(const std::vector<std::string>& args, const std::string& cwd,
                         const std::map<std::string, std::string>& env,
                         const std::vector<PtyStep>& steps, int timeoutSeconds) {
    return runProgramInPty(krdeskPath(), args, cwd, env, steps, timeoutSeconds);
}

PtyResult runKrxInPty(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env,
                      const std::vector<PtyStep>& steps, int timeoutSeconds) {
    return runProgramInPty(krxPath(), args, cwd, env, steps, timeoutSeconds);
}

}  // namespace krtest
