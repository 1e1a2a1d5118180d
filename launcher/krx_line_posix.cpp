// krx's answer lines on Linux. A pipe or file is read byte by byte, as
// before; at a terminal the line is edited here in raw mode, because the
// terminal's own line discipline stores the bytes of the editing keys as
// text, erases one cell of a Chinese character, and cuts a line at 4,095
// bytes. The prompt is krx's own and is never drawn again: the cursor moves
// only relative to where it ends.
#include "krx_platform.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace krx {

namespace {

termios g_saved{};
termios g_raw{};
volatile sig_atomic_t g_raw_on = 0;
volatile sig_atomic_t g_resumed = 0;  // a stop during the edit has ended

void write_tty(const std::string& s) {
    const int fd = ::isatty(1) ? 1 : 0;
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// An interrupt while the line is edited gives the terminal back before the
// process ends as it would have; a stop gives it back and takes raw mode
// again on resume.
void on_signal(int sig) {
    const int saved_errno = errno;
    if (g_raw_on) ::tcsetattr(0, TCSANOW, &g_saved);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction mine {};
    ::sigaction(sig, &dfl, &mine);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Only a stop comes back here.
    ::sigaction(sig, &mine, nullptr);
    if (g_raw_on) ::tcsetattr(0, TCSANOW, &g_raw);
    g_resumed = 1;
    errno = saved_errno;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

class RawTerminal {
public:
    RawTerminal() {
        if (::tcgetattr(0, &g_saved) != 0) return;
        g_raw = g_saved;
        g_raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        g_raw.c_cc[VMIN] = 1;
        g_raw.c_cc[VTIME] = 0;
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            struct sigaction sa {};
            sa.sa_handler = on_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            ::sigaction(kSignals[i], nullptr, &old_[i]);
            // A signal the caller ignores (nohup) stays ignored.
            if (old_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &sa, nullptr);
        }
        g_raw_on = 1;
        if (::tcsetattr(0, TCSANOW, &g_raw) != 0) g_raw_on = 0;
    }
    ~RawTerminal() {
        if (g_raw_on) ::tcsetattr(0, TCSANOW, &g_saved);
        g_raw_on = 0;
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            ::sigaction(kSignals[i], &old_[i], nullptr);
        }
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    struct sigaction old_[sizeof kSignals / sizeof kSignals[0]] {};
};

// A byte read ahead that belongs to the next key.
int g_back = -1;

// One byte of the terminal; -1 at its end. With `wait_ms` >= 0, -2 when
// nothing comes in that time.
int next_byte(int wait_ms) {
    if (g_back >= 0) {
        const int b = g_back;
        g_back = -1;
        return b;
    }
    if (wait_ms >= 0) {
        pollfd p{0, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, wait_ms);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) return -2;
    }
    unsigned char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

std::size_t seq_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// Cells a character takes: two for East Asian wide forms, none for
// combining marks. `cp` is its code point.
int cells_of(unsigned cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0xFE00 && cp <= 0xFE0F)) {
        return 0;
    }
    static const unsigned wide[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE6F}, {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& r : wide) {
        if (cp >= r[0] && cp <= r[1]) return 2;
    }
    return 1;
}

// The line as characters, each with its bytes and its cells.
struct Char {
    std::string bytes;
    int cells;
};

int cells_of(const std::string& ch) {
    const unsigned char lead = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return 1;
    unsigned cp = lead & (0xFFu >> (ch.size() + 1));
    for (std::size_t i = 1; i < ch.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(ch[i]) & 0x3F);
    return cells_of(cp);
}

// The column krx's own output has left the terminal's cursor in: the
// editor starts there, without asking the terminal (whose answer would come
// mixed with typed keys, or never).
int g_column = 0;
int g_escape = 0;  // 0 none, 1 after ESC, 2 inside ESC [
std::string g_partial;

void count_columns(const std::string& s) {
    for (const char ch : s) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (g_escape == 1) {
            g_escape = b == '[' ? 2 : 0;
            continue;
        }
        if (g_escape == 2) {
            if (b >= 0x40 && b <= 0x7E) g_escape = 0;
            continue;
        }
        if (!g_partial.empty()) {
            if ((b & 0xC0) == 0x80) {
                g_partial += ch;
                if (g_partial.size() == seq_length(static_cast<unsigned char>(g_partial[0]))) {
                    g_column += cells_of(g_partial);
                    g_partial.clear();
                }
                continue;
            }
            g_column += static_cast<int>(g_partial.size());
            g_partial.clear();
        }
        if (b == '\r' || b == '\n') {
            g_column = 0;
        } else if (b == 0x1B) {
            g_escape = 1;
        } else if (b == '\b') {
            if (g_column > 0) --g_column;
        } else if (b == '\t') {
            g_column = (g_column / 8 + 1) * 8;
        } else if (b < 0x20 || b == 0x7F) {
            // no cell
        } else if (b >= 0xC2 && b <= 0xF4) {
            g_partial = ch;
        } else {
            ++g_column;
        }
    }
}

// Rows without a known width: wide enough never to end.
constexpr long kEndlessRow = 1L << 40;

// Screen places are cells counted from the start of the prompt's row,
// row * width + column; the cursor moves only relative to where it is, so
// the prompt is never drawn again.
class Editor {
public:
    // `width` 0: unknown, the text is taken to fit on the prompt's row.
    Editor(int start_column, int width) : width_(width > 0 ? width : kEndlessRow) {
        const long start = start_column > 0 ? start_column : 0;
        if (width > 0 && start > 0 && start % width_ == 0) {
            // The prompt filled its last row: the terminal waits to wrap.
            origin_ = width_;
            pending_ = true;
        } else {
            origin_ = start % width_;
        }
        cur_ = end_ = origin_;
    }
    std::string text() const {
        std::string out;
        for (const Char& c : line_) out += c.bytes;
        return out;
    }
    bool empty() const { return line_.empty(); }

    void insert(const std::string& bytes) {
        const long old_end = end_;
        const long place = end_of(at_);
        line_.insert(line_.begin() + static_cast<std::ptrdiff_t>(at_), Char{bytes, cells_of(bytes)});
        ++at_;
        redraw_from(at_ - 1, place, old_end);
    }
    void backspace() {
        if (at_ == 0) return;
        const long old_end = end_;
        const long place = end_of(at_ - 1);
        --at_;
        line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(at_));
        redraw_from(at_, place, old_end);
    }
    void del() {
        if (at_ == line_.size()) return;
        const long old_end = end_;
        const long place = end_of(at_);
        line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(at_));
        redraw_from(at_, place, old_end);
    }
    void left() {
        if (at_ > 0) move_to(place_of(--at_));
    }
    void right() {
        if (at_ < line_.size()) move_to(place_of(++at_));
    }
    void home() {
        at_ = 0;
        move_to(place_of(0));
    }
    void end() {
        at_ = line_.size();
        move_to(end_);
    }
    void newline() {
        end();
        // A text that filled its last row has the cursor on the next one.
        if (!(end_ > origin_ && end_ % width_ == 0)) screen_ += "\r\n";
    }
    // Back from a stop: the shell has written since, and where the prompt
    // is now is not known; the text starts its own row.
    void redraw_after_resume() {
        screen_ += "\r\x1b[J";
        origin_ = cur_ = end_ = 0;
        pending_ = false;
        redraw_from(0, 0, 0);
    }
    void flush() {
        write_tty(screen_);
        screen_.clear();
    }

private:
    // The place where character `i` would start if it were narrow.
    long end_of(std::size_t i) const {
        if (i == line_.size()) return end_;
        long place = origin_;
        for (std::size_t k = 0; k < i; ++k) {
            if (line_[k].cells == 2 && place % width_ == width_ - 1) ++place;
            place += line_[k].cells;
        }
        return place;
    }
    // A wide character that does not fit starts the next row.
    long place_of(std::size_t i) const {
        const long place = end_of(i);
        if (i < line_.size() && line_[i].cells == 2 && place % width_ == width_ - 1) return place + 1;
        return place;
    }
    void draw(const std::string& bytes, int cells) {
        screen_ += bytes;
        if (cells == 0) return;
        cur_ += cells;
        pending_ = cur_ % width_ == 0;
    }
    void move_to(long place) {
        if (place == cur_) return;  // waiting to wrap there is where the next character goes
        if (pending_) {
            // Any move ends the wait to wrap; the cursor is in the row before.
            screen_ += "\r";
            cur_ -= width_;
            pending_ = false;
        }
        step(cur_ / width_ - place / width_, 'A');
        step(place / width_ - cur_ / width_, 'B');
        step(cur_ % width_ - place % width_, 'D');
        step(place % width_ - cur_ % width_, 'C');
        cur_ = place;
    }
    void step(long n, char direction) {
        if (n > 0) screen_ += "\x1b[" + std::to_string(n) + direction;
    }
    // Characters from `from` (at `place`) drawn again, blanks up to
    // `old_end`, and the cursor put back.
    void redraw_from(std::size_t from, long place, long old_end) {
        move_to(place);
        for (std::size_t i = from; i < line_.size(); ++i) {
            // A wide character never starts in a row's last cell: that cell
            // is blanked, as the terminal would leave it, and it wraps.
            if (line_[i].cells == 2 && cur_ % width_ == width_ - 1) draw(" ", 1);
            draw(line_[i].bytes == "\t" ? " " : line_[i].bytes, line_[i].cells);
        }
        end_ = cur_;
        while (cur_ < old_end) draw(" ", 1);
        // A row filled to its last cell: the cursor goes to the next row.
        if (pending_) {
            screen_ += "\r\n";
            pending_ = false;
        }
        move_to(place_of(at_));
    }

    std::vector<Char> line_;
    std::size_t at_ = 0;  // the cursor, in characters
    std::string screen_;
    long width_;
    long origin_ = 0;      // the place of the text's start
    long cur_ = 0;         // the place of the terminal's cursor
    bool pending_ = false; // the cursor waits in the cell before cur_ to wrap
    long end_ = 0;         // the place after the last character
};

// A special key after ESC: the cursor keys act, every other sequence
// (function keys, the markers around pasted text) is dropped. A lone ESC is
// dropped too.
void escape_key(Editor& ed) {
    int intro = next_byte(50);
    if (intro != '[' && intro != 'O') return;
    std::string params;
    int fin = next_byte(50);
    while (intro == '[' && fin >= 0x20 && fin <= 0x3F && params.size() < 32) {
        params += static_cast<char>(fin);
        fin = next_byte(50);
    }
    const bool plain = params.empty() || params == "1" || params.rfind("1;", 0) == 0;
    if (fin == '~') {
        if (params == "1" || params == "7") ed.home();
        if (params == "4" || params == "8") ed.end();
        if (params == "3") ed.del();
        return;
    }
    if (!plain) return;
    if (fin == 'C') ed.right();
    if (fin == 'D') ed.left();
    if (fin == 'H') ed.home();
    if (fin == 'F') ed.end();
}

// Waits for input; false when a signal came first.
bool input_waiting() {
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, -1) != -1 || errno != EINTR;
}

bool edit_line(std::string& line) {
    RawTerminal raw;
    // Without the width, or with the prompt gone elsewhere than the
    // terminal, the text is taken to fit on the row.
    winsize ws{};
    const bool sized = ::isatty(1) && ::ioctl(1, TIOCGWINSZ, &ws) == 0;
    Editor ed(sized ? g_column : 0, sized ? ws.ws_col : 0);
    g_column = 0;  // every way out ends the row
    g_resumed = 0;
    for (;;) {
        int c = next_byte(0);
        if (c == -2) {
            ed.flush();  // the typing paused: the screen catches up
            while (!input_waiting()) {
                if (g_resumed) {
                    g_resumed = 0;
                    ed.redraw_after_resume();
                    ed.flush();
                }
            }
            c = next_byte(-1);
        }
        if (c < 0) {
            ed.flush();
            line = ed.text();
            return false;
        }
        if (c == '\r' || c == '\n' || (c == 0x04 && ed.empty())) {
            // Ctrl-D on an empty line: the empty answer.
            ed.newline();
            ed.flush();
            line = ed.text();
            return true;
        }
        if (c == 0x1B) {
            escape_key(ed);
        } else if (c == 0x7F || c == 0x08) {
            ed.backspace();
        } else if (c >= 0x80) {
            std::string ch(1, static_cast<char>(c));
            const std::size_t need = seq_length(static_cast<unsigned char>(c));
            while (ch.size() < need) {
                const int b = next_byte(50);
                if (b < 0 || (b & 0xC0) != 0x80) {
                    if (b >= 0) g_back = b;
                    break;
                }
                ch += static_cast<char>(b);
            }
            if (ch.size() == need) {
                ed.insert(ch);
            } else {
                for (const char b : ch) ed.insert(std::string(1, b));
            }
        } else if (c >= 0x20 || c == '\t') {
            ed.insert(std::string(1, static_cast<char>(c)));
        }
    }
}

}  // namespace

void note_terminal_output(const std::string& bytes) { count_columns(bytes); }

bool read_line(std::string& line) {
    line.clear();
    if (::isatty(0)) return edit_line(line);
    // Byte by byte: nothing behind the line end may be taken from a pipe
    // that the runner reads next. A CR before the line feed belongs to the
    // line end, as on Windows.
    while (true) {
        char c;
        ssize_t r = ::read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += c;
    }
}

}  // namespace krx
