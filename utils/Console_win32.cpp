// Console side of krdesk's platform layer on Windows. A console takes text as
// UTF-16: the C runtime's byte writes show UTF-8 as code-page garbage and its
// byte reads turn typed Chinese into "?" (or NUL), so std::cout, std::cerr
// and std::cin talk to a console through WriteConsoleW / ReadConsoleW.
// Pipes and files carry the bytes unchanged. Whatever is changed on the
// console is put back when the process ends, Ctrl-C included.
#include "utils/KeyDecode.h"
#include "utils/Platform.h"
#include "utils/Platform_win32.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace Platform {

namespace {

bool isConsole(HANDLE h, DWORD* mode = nullptr) {
    DWORD m = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &m)) return false;
    if (mode != nullptr) *mode = m;
    return true;
}

// Length of the longest prefix of `s` that ends on a whole UTF-8 sequence;
// a sequence cut off at the end waits for the rest. Bytes that cannot start
// or continue a sequence go out (as U+FFFD) rather than wait forever.
std::size_t wholeSequences(const std::string& s) {
    const std::size_t n = s.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        std::size_t need = 1;
        if ((c & 0xE0) == 0xC0) need = 2;
        else if ((c & 0xF0) == 0xE0) need = 3;
        else if ((c & 0xF8) == 0xF0) need = 4;
        return need > back ? n - back : n;
    }
    return n;
}

void writeConsoleText(HANDLE h, const std::string& utf8) {
    if (utf8.empty()) return;
    // Lenient conversion: an invalid byte shows as U+FFFD instead of losing
    // the whole write.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    const wchar_t* p = w.data();
    std::size_t left = w.size();
    while (left > 0) {
        DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
        // Keep a surrogate pair in one call.
        if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
        DWORD done = 0;
        if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return;
        p += done;
        left -= done;
    }
}

// std::cout / std::cerr on a console.
class ConsoleOutBuf : public std::streambuf {
public:
    explicit ConsoleOutBuf(HANDLE h) : h_(h) { setp(buf_, buf_ + sizeof buf_); }

    // Writes everything, an unfinished sequence included (at the end).
    void drain() {
        sync();
        writeConsoleText(h_, held_);
        held_.clear();
    }

protected:
    int_type overflow(int_type c) override {
        flushBuffer();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        flushBuffer();
        return 0;
    }

private:
    void flushBuffer() {
        held_.append(pbase(), pptr());
        setp(buf_, buf_ + sizeof buf_);
        const std::size_t whole = wholeSequences(held_);
        writeConsoleText(h_, held_.substr(0, whole));
        held_.erase(0, whole);
    }

    HANDLE h_;
    char buf_[4096];
    std::string held_;
};

// std::cin on a console: a line as ReadConsoleW gives it, in UTF-8, with the
// console's CR LF made LF. Ctrl-Z at the start of a line ends the input.
class ConsoleInBuf : public std::streambuf {
public:
    explicit ConsoleInBuf(HANDLE h) : h_(h) { setg(nullptr, nullptr, nullptr); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        std::wstring text;
        while (text.empty()) {
            wchar_t wbuf[4096];
            DWORD got = 0;
            if (!ReadConsoleW(h_, wbuf, 4096, &got, nullptr) || got == 0) return traits_type::eof();
            if (carry_.empty() && wbuf[0] == 0x1A) return traits_type::eof();
            text = carry_ + std::wstring(wbuf, got);
            carry_.clear();
            // A full buffer may end inside a CR LF or a surrogate pair: that
            // last unit waits for what follows.
            const wchar_t last = text.back();
            if (got == 4096 && (last == L'\r' || (last >= 0xD800 && last <= 0xDBFF))) {
                carry_ = last;
                text.pop_back();
            }
        }
        std::wstring lf;
        lf.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
            lf += text[i];
        }
        data_ = wideToUtf8(lf);
        if (data_.empty()) return underflow();
        setg(&data_[0], &data_[0], &data_[0] + data_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    HANDLE h_;
    std::string data_;
    std::wstring carry_;
};

struct SavedConsole {
    bool any = false;
    UINT inputCP = 0;
    UINT outputCP = 0;
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    DWORD modes[3] = {0, 0, 0};
    bool haveMode[3] = {false, false, false};
};

SavedConsole g_saved;
ConsoleOutBuf* g_outBuf = nullptr;
ConsoleOutBuf* g_errBuf = nullptr;
volatile LONG g_cursorHidden = 0;
volatile LONG g_restored = 0;

// Shows the cursor if the selector hid it and gives back the code pages and
// modes. Runs once: at exit, or from the Ctrl-C handler's thread.
void restoreConsole() {
    if (InterlockedExchange(&g_restored, 1) != 0) return;
    if (InterlockedExchange(&g_cursorHidden, 0) != 0) {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (isConsole(out)) writeConsoleText(out, "\x1b[?25h");
    }
    if (!g_saved.any) return;
    for (int i = 0; i < 3; ++i)
        if (g_saved.haveMode[i]) SetConsoleMode(g_saved.handles[i], g_saved.modes[i]);
    if (g_saved.outputCP != 0) SetConsoleOutputCP(g_saved.outputCP);
    if (g_saved.inputCP != 0) SetConsoleCP(g_saved.inputCP);
}

void atExit() {
    if (g_outBuf != nullptr) g_outBuf->drain();
    if (g_errBuf != nullptr) g_errBuf->drain();
    std::fflush(nullptr);
    restoreConsole();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // Ended here with the interrupt's status, as the system's own
            // handler does (Wine's ends with 0, a stop read as success), and
            // before the main thread goes on to the next directory.
            restoreConsole();
            ExitProcess(STATUS_CONTROL_C_EXIT);
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            restoreConsole();
            break;
        default:
            break;
    }
    return FALSE;  // the default handler ends the process as usual
}

}  // namespace

void setupConsole() {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        g_saved.handles[i] = GetStdHandle(ids[i]);
        g_saved.haveMode[i] = isConsole(g_saved.handles[i], &g_saved.modes[i]);
        if (g_saved.haveMode[i]) g_saved.any = true;
    }
    if (g_saved.any) {
        g_saved.inputCP = GetConsoleCP();
        g_saved.outputCP = GetConsoleOutputCP();
        // Programs run from here (bash, the engine) write UTF-8 bytes too.
        SetConsoleOutputCP(CP_UTF8);
    }
    for (int i = 1; i < 3; ++i)
        if (g_saved.haveMode[i])
            SetConsoleMode(g_saved.handles[i], g_saved.modes[i] | ENABLE_PROCESSED_OUTPUT |
                                                   ENABLE_VIRTUAL_TERMINAL_PROCESSING);

    // Never deleted: std::cout is flushed once more after static objects are
    // gone.
    if (g_saved.haveMode[1]) {
        g_outBuf = new ConsoleOutBuf(g_saved.handles[1]);
        std::cout.rdbuf(g_outBuf);
    } else {
        _setmode(_fileno(stdout), _O_BINARY);
    }
    if (g_saved.haveMode[2]) {
        g_errBuf = new ConsoleOutBuf(g_saved.handles[2]);
        std::cerr.rdbuf(g_errBuf);
    } else {
        _setmode(_fileno(stderr), _O_BINARY);
    }
    if (g_saved.haveMode[0]) std::cin.rdbuf(new ConsoleInBuf(g_saved.handles[0]));

    std::atexit(atExit);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void noteCursorHidden(bool hidden) { InterlockedExchange(&g_cursorHidden, hidden ? 1 : 0); }

int readKey() {
    int key = 0;
    std::streambuf* sb = nullptr;
    if (keyBeforeRead(key, sb)) return key;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Not a console (a pipe or file), or typed ahead of a line read: the keys
    // come from std::cin's own buffer, so that they stay in order with its
    // line reads. Bytes of an escape sequence arrive together there, so
    // nothing is timed.
    if (!isConsole(in) || sb->in_avail() > 0) return decodeKey(sb, [] { return true; });
    key = _getch();
    if (key == 3) {
        // The key read takes Ctrl-C as a key: end as the interrupt would.
        std::cout.flush();
        std::cerr.flush();
        restoreConsole();
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return key;
}

bool readLine(std::string& line) {
    // ReadConsoleW edits the line; a pipe or file is in text mode, where the
    // C runtime takes CR LF as the line end.
    std::cout.flush();
    return static_cast<bool>(std::getline(std::cin, line));
}

void clearScreen() {
    std::cout.flush();
    std::fflush(nullptr);
    std::system("cls");
}

}  // namespace Platform
