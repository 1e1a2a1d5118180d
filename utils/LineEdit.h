// The line editor of a terminal answer on Linux: the text being typed and
// what the screen needs so that it shows that text. It starts where the
// caller's prompt ends and moves the cursor only relative to there, so the
// prompt is never drawn again. Knowing the terminal's width and the column
// the prompt ended in, it follows the text over row ends (the terminal's
// own cursor moves stop at a row's edge). No platform calls:
// Console_posix.cpp feeds it the keys it reads.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// Terminal cells that the UTF-8 character starting at `text[at]` takes (East
// Asian wide characters two, combining marks none) and, in `length`, its
// bytes. A byte that starts no well-formed character is one character of one
// cell.
int utf8CharWidth(const std::string& text, std::size_t at, std::size_t& length);

// The display column that output written so far leaves the cursor in:
// counted from the last CR or LF, characters by their cells, escape
// sequences none.
class ColumnTracker {
public:
    void feed(const char* bytes, std::size_t n);
    int column() const { return column_; }
    void reset() { column_ = 0; }

private:
    int column_ = 0;
    int escape_ = 0;        // 0 none, 1 after ESC, 2 inside ESC [
    std::string partial_;   // a character still arriving
};

class LineEditor {
public:
    // `width` 0: the terminal's width is unknown and the text is taken to
    // fit on the prompt's row. `startColumn` is where the prompt ended
    // (counted from the row's start, it may run past `width`).
    LineEditor() : LineEditor(0, 0) {}
    LineEditor(int startColumn, int width);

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
    // The process was stopped and resumed: the screen may have moved on. The
    // text is drawn again from the start of the cursor's row.
    void redrawAfterResume();
    // The bytes to write to the terminal since the last call.
    std::string takeScreen();

private:
    // Screen places are cells counted from the start of the prompt's row,
    // row * width + column.
    void insert(const std::string& ch);
    // Draws text_ from `from` (at `place`) to its end, blanks up to
    // `oldEnd`, and puts the cursor back on cursor_.
    void redrawFrom(std::size_t from, long long place, long long oldEnd);
    // The place where the character at `at` would start if it were narrow;
    // placeOf moves a wide one that does not fit to the next row.
    long long endOf(std::size_t at) const;
    long long placeOf(std::size_t at) const;
    void draw(const std::string& bytes, int cells);
    void moveTo(long long place);
    // A row filled to its last cell leaves the terminal waiting to wrap; the
    // cursor goes to the next row's start.
    void settle();
    std::size_t previousStart(std::size_t at) const;

    std::string text_;
    std::size_t cursor_ = 0;  // byte offset, always at a character start
    std::string partial_;     // a character still arriving
    std::string screen_;
    long long width_;              // cells a row has
    long long origin_ = 0;         // the place of the text's start
    long long at_ = 0;             // the place of the terminal's cursor
    bool pending_ = false;    // the cursor waits in the cell before at_ to wrap
    long long end_ = 0;            // the place after the text's last character
};

}  // namespace Platform
