// Console side of krdesk's platform layer on Linux: single keys in raw mode,
// answer lines through the line editor at a terminal, the screen clear, and
// a terminal given back as it was when a signal ends or stops the process
// while it is in raw mode (and taken again on resume).
#include "utils/KeyDecode.h"
#include "utils/LineEdit.h"
#include "utils/Platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Platform {

namespace {

// What a signal handler must undo. The termios copy is written before the
// flag that publishes it.
std::atomic<bool> g_cursorHidden{false};
std::atomic<bool> g_rawActive{false};
termios g_savedTermios{};
termios g_rawTermios{};
// What a stop gave back, to be taken again on resume; and that it was.
std::atomic<bool> g_cursorGivenBack{false};
std::atomic<bool> g_rawGivenBack{false};
std::atomic<bool> g_resumed{false};
// The same for a line being edited (the selector still redraws afterwards).
std::atomic<bool> g_lineResumed{false};
// The terminal's size changed: the selector draws its screen again.
std::atomic<bool> g_resized{false};

void restoreTerminal() {
    if (g_cursorHidden.exchange(false)) {
        static const char show[] = "\x1b[?25h";
        ssize_t ignored = ::write(1, show, sizeof show - 1);
        (void)ignored;
    }
    if (g_rawActive.exchange(false)) ::tcsetattr(0, TCSANOW, &g_savedTermios);
}

// Puts the terminal right, then ends the process by the same signal with its
// default action, so the caller sees the usual status (130 for Ctrl-C).
void onTerminatingSignal(int sig) {
    const int savedErrno = errno;
    restoreTerminal();
    std::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = savedErrno;
}

void installHandler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

// In the foreground again: single-key mode and the hidden cursor come back,
// and the selector is told to draw its screen again. In the background
// nothing is taken; the next resume tries again.
void takeTerminalAgain() {
    if (!(g_cursorGivenBack.load() || g_rawGivenBack.load())) return;
    pid_t foreground = ::tcgetpgrp(0);
    if (foreground == -1) foreground = ::tcgetpgrp(1);
    if (foreground != -1 && foreground != ::getpgrp()) return;
    if (g_rawGivenBack.exchange(false) && ::tcsetattr(0, TCSANOW, &g_rawTermios) == 0) {
        g_rawActive.store(true);
    }
    if (g_cursorGivenBack.exchange(false)) {
        static const char hide[] = "\x1b[?25l";
        ssize_t ignored = ::write(1, hide, sizeof hide - 1);
        (void)ignored;
        g_cursorHidden.store(true);
    }
    g_resumed.store(true);
    g_lineResumed.store(true);
}

// Ctrl-Z: the terminal goes back to the shell as it was found, cursor shown,
// then the process stops as it would have without us.
void onStop(int sig) {
    const int savedErrno = errno;
    const bool cursor = g_cursorHidden.load();
    const bool raw = g_rawActive.load();
    restoreTerminal();
    if (cursor) g_cursorGivenBack.store(true);
    if (raw) g_rawGivenBack.store(true);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Running again. Where the stop was not carried out (a process group
    // without a shell to resume it) there was no SIGCONT.
    installHandler(sig, onStop);
    takeTerminalAgain();
    errno = savedErrno;
}

void onContinue(int) {
    const int savedErrno = errno;
    takeTerminalAgain();
    errno = savedErrno;
}

void onResize(int) { g_resized.store(true); }

// The column krdesk's own output has left the terminal's cursor in, so that
// the line editor knows where a prompt ended without asking the terminal
// (whose answer would come mixed with typed keys, or never).
ColumnTracker g_column;
bool g_columnKnown = false;

// Passes every byte on to the stream's own buffer unchanged and counts the
// columns on the way.
class ColumnCountingBuf : public std::streambuf {
public:
    explicit ColumnCountingBuf(std::streambuf* next) : next_(next) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        g_column.feed(&ch, 1);
        return next_->sputc(ch);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        g_column.feed(s, static_cast<std::size_t>(n));
        return next_->sputn(s, n);
    }
    int sync() override { return next_->pubsync(); }

private:
    std::streambuf* next_;
};

// Whether the screen wants drawing again (a resume or a resize); takes it.
bool redrawWanted() {
    const bool resumed = g_resumed.exchange(false);
    const bool resized = g_resized.exchange(false);
    return resumed || resized;
}

// Bytes already read ahead into stdin's own buffer (std::cin shares it when
// it is synchronised with stdio, which is the default).
bool stdioHasBufferedInput() {
#if defined(__GLIBC__)
    return stdin->_IO_read_ptr < stdin->_IO_read_end;
#else
    return false;
#endif
}

// True when the next byte can be taken from `sb` without waiting longer than
// `timeoutMs` (also at the end of input, which is known at once).
bool nextByteReady(std::streambuf* sb, int timeoutMs) {
    if (sb->in_avail() != 0) return true;  // buffered bytes, or -1 = end
    if (stdioHasBufferedInput()) return true;
    pollfd pfd{};
    pfd.fd = 0;
    pfd.events = POLLIN;
    for (;;) {
        const int rc = ::poll(&pfd, 1, timeoutMs);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

// RAII raw mode for one key on a terminal. Signals stay on (ISIG), so Ctrl-C
// still interrupts; the handler restores the saved mode.
class RawMode {
public:
    RawMode() {
        termios saved{};
        if (::isatty(0) && ::tcgetattr(0, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            g_savedTermios = saved;
            g_rawTermios = raw;
            g_rawActive.store(true);
            active_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
            if (!active_) g_rawActive.store(false);
        }
    }
    ~RawMode() {
        if (active_ && g_rawActive.exchange(false)) ::tcsetattr(0, TCSANOW, &g_savedTermios);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    bool active_ = false;
};

constexpr int kEscWaitMs = 50;

// Waits for the next byte; false when a signal came first.
bool waitForByte(std::streambuf* sb) {
    if (sb->in_avail() != 0 || stdioHasBufferedInput()) return true;
    pollfd pfd{};
    pfd.fd = 0;
    pfd.events = POLLIN;
    // poll is never restarted after a handler, so a resume ends the wait.
    return ::poll(&pfd, 1, -1) != -1 || errno != EINTR;
}

}  // namespace

int readKey() {
    int key = 0;
    std::streambuf* sb = nullptr;
    if (keyBeforeRead(key, sb)) return key;
    if (redrawWanted()) return kKeyResumed;
    RawMode raw;
    while (!waitForByte(sb)) {
        if (redrawWanted()) return kKeyResumed;
    }
    return decodeKey(sb, [sb] { return nextByteReady(sb, kEscWaitMs); });
}

namespace {

// Where the editor draws: the terminal itself, as the terminal's own echo
// would, even when standard output goes elsewhere.
void writeToTerminal(const std::string& bytes) {
    if (bytes.empty()) return;
    const int fd = ::isatty(1) ? 1 : 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One answer typed at the terminal, edited in raw mode: the terminal's own
// line discipline would store escape sequences as text and cut a line at
// 4,095 bytes.
bool editLine(std::string& line) {
    std::streambuf* sb = std::cin.rdbuf();
    if (sb == nullptr) return false;
    RawMode raw;
    // Without the width, or with the prompt gone elsewhere than the
    // terminal, the text is taken to fit on the row.
    winsize ws{};
    const bool sized = g_columnKnown && ::isatty(1) && ::ioctl(1, TIOCGWINSZ, &ws) == 0;
    LineEditor editor = sized ? LineEditor(g_column.column(), ws.ws_col) : LineEditor();
    g_column.reset();  // every way out ends the row
    g_lineResumed.store(false);
    const auto ready = [sb] { return nextByteReady(sb, kEscWaitMs); };
    for (;;) {
        KeyEvent key{-1, -1};
        int pending = 0;
        if (takePendingKey(pending)) {
            key.byte = pending;
        } else {
            // The screen catches up whenever the typing pauses.
            if (!nextByteReady(sb, 0)) writeToTerminal(editor.takeScreen());
            if (!waitForByte(sb)) {
                // Back from a stop: the shell has written since.
                if (g_lineResumed.exchange(false)) editor.redrawAfterResume();
                continue;
            }
            key = decodeKeyEvent(sb, ready);
        }
        if (key.byte < 0) {
            // The terminal is gone: what was typed is the last line.
            writeToTerminal(editor.takeScreen());
            line = editor.text();
            return !line.empty();
        }
        const LineEditor::Result r = key.scan >= 0 ? editor.key(key.scan)
                                                   : editor.byte(static_cast<unsigned char>(key.byte));
        if (r == LineEditor::Result::Done) {
            writeToTerminal(editor.takeScreen());
            line = editor.text();
            return true;
        }
    }
}

}  // namespace

bool readLine(std::string& line) {
    line.clear();
    std::cout.flush();
    if (::isatty(0)) return editLine(line);
    if (!std::getline(std::cin, line)) return false;
    // A line that ends in CR LF (a file saved on Windows) ends at the CR.
    if (!std::cin.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void clearScreen() { std::cout << "\x1b[H\x1b[2J" << std::flush; }

void noteCursorHidden(bool hidden) { g_cursorHidden.store(hidden); }

void setupConsole() {
    // Signals that end a process at a terminal; one the caller ignores
    // (nohup, a background job) stays ignored.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = onTerminatingSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
    // Job control: only where the stop itself is not ignored.
    struct sigaction old {};
    if (::sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        installHandler(SIGTSTP, onStop);
        installHandler(SIGCONT, onContinue);
    }
    installHandler(SIGWINCH, onResize);
    // Counted where the prompts reach the terminal. The forwarding buffers
    // are never destroyed: the streams flush them after static destructors.
    if (::isatty(1)) {
        static ColumnCountingBuf* const out = new ColumnCountingBuf(std::cout.rdbuf());
        std::cout.rdbuf(out);
        g_columnKnown = true;
        if (::isatty(2)) {
            static ColumnCountingBuf* const err = new ColumnCountingBuf(std::cerr.rdbuf());
            std::cerr.rdbuf(err);
        }
    }
}

}  // namespace Platform
