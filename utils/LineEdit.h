// The line editor of a terminal answer on Linux: the text being typed and
// what the screen needs so that it shows that text. It starts where the
// caller's prompt ends and moves the cursor only relative to there, so the
// prompt is never drawn again. No platform calls: Console_posix.cpp feeds it
// the keys it reads.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// Terminal cells that the UTF-8 character starting at `text[at]` takes (East
// Asian wide characters two, combining marks none) and, in `length`, its
// bytes. A byte that starts no well-formed character is one character of one
// cell.
int utf8CharWidth(const std::string& text, std::size_t at, std::size_t& length);

class LineEditor {
public:
    // Special keys, by the scan codes the key decoder gives after 224.
    static constexpr int kLeft = 75;
    static constexpr int kRight = 77;
    static constexpr int kHome = 71;
    static constexpr int kEnd = 79;
    static constexpr int kDelete = 83;

    enum class Result { More, Done };

    // A byte typed (text, Enter, Backspace, Ctrl-D; other control bytes are
    // dropped). Text bytes of one character may come one by one.
    Result byte(unsigned char b);
    // A special key; the ones without an editing meaning are dropped.
    Result key(int scanCode);

    const std::string& text() const { return text_; }
    // The bytes to write to the terminal since the last call.
    std::string takeScreen();

private:
    void insert(const std::string& ch);
    void eraseAt(std::size_t at);
    void moveLeft(int cells);
    void moveRight(int cells);
    // Writes text_ from `from` to its end and `blanks` blanks after it, then
    // goes back to where the cursor was.
    void redrawTail(std::size_t from, int blanks);
    int widthOf(std::size_t from, std::size_t to) const;
    std::size_t previousStart(std::size_t at) const;

    std::string text_;
    std::size_t cursor_ = 0;  // byte offset, always at a character start
    std::string partial_;     // a character still arriving
    std::string screen_;
};

}  // namespace Platform
