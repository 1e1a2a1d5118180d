#include "utils/LineEdit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using Platform::LineEditor;

namespace {

// Feeds bytes and scan codes: a byte 0xE0 followed by a code stands for the
// special key of that code here.
LineEditor::Result feed(LineEditor& e, const std::string& keys) {
    LineEditor::Result r = LineEditor::Result::More;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(keys[i]);
        if (b == 0xE0 && i + 1 < keys.size()) {
            r = e.key(static_cast<unsigned char>(keys[++i]));
        } else {
            r = e.byte(b);
        }
    }
    return r;
}

const std::string kLeft = "\xE0K";
const std::string kRight = "\xE0M";
const std::string kHome = "\xE0G";
const std::string kEnd = "\xE0O";
const std::string kDel = "\xE0S";

TEST(LineEditor, TextAfterEditingKeys) {
    struct Case {
        std::string keys, text;
    };
    const Case cases[] = {
        {"projX" + kLeft + "\x7fY", "proYX"},
        {"abc" + kHome + kDel + kEnd + "d", "bcd"},
        {"ab" + kLeft + kLeft + kLeft + "\x7f" + kRight + kRight + kRight + "c", "abc"},
        {"基组X\x7f\x7f", "基"},
        {"基组" + kLeft + "\x7f" + "苯", "苯组"},
        {"a\x08" "b", "b"},
        {"e\xCC\x81x" + kLeft + "\x7f", "ex"},         // the mark is a character of its own
        {"a\x01\x1b" "b", "ab"},                          // control bytes are no text
        {"\xE5\x9F" "X", "\xE5\x9FX"},                    // a cut-off character stays as bytes
        {"x\x04y", "xy"},                                 // Ctrl-D on a line with text: nothing
    };
    for (const Case& c : cases) {
        LineEditor e;
        EXPECT_EQ(feed(e, c.keys), LineEditor::Result::More) << c.keys;
        EXPECT_EQ(e.text(), c.text) << c.keys;
    }
}

TEST(LineEditor, EnterAndCtrlDEndTheLine) {
    LineEditor a;
    EXPECT_EQ(feed(a, "ab\r"), LineEditor::Result::Done);
    EXPECT_EQ(a.text(), "ab");
    LineEditor b;
    EXPECT_EQ(feed(b, "\x04"), LineEditor::Result::Done);
    EXPECT_EQ(b.text(), "");
    EXPECT_EQ(b.takeScreen(), "\r\n");
}

// The screen moves relative to the cursor only (never a CR before the line
// ends), by the cells each character takes.
TEST(LineEditor, ScreenMovesByCells) {
    struct Case {
        std::string keys, screen;
    };
    const Case cases[] = {
        {"ab" + kLeft, "ab\x1b[1D"},
        {"基" + kLeft + kRight, "基\x1b[2D\x1b[2C"},
        {"基组\x7f", "基组\x1b[2D  \x1b[2D"},
        {"ab" + kLeft + "基", "ab\x1b[1D基b\x1b[1D"},
        {"a基b" + kHome + kDel, "a基b\x1b[4D基b \x1b[4D"},
        {"abc" + kLeft + kLeft + "\r", "abc\x1b[1D\x1b[1D\x1b[2C\r\n"},
    };
    for (const Case& c : cases) {
        LineEditor e;
        feed(e, c.keys);
        EXPECT_EQ(e.takeScreen(), c.screen) << c.keys;
    }
}

TEST(LineEditor, CharacterWidths) {
    struct Case {
        std::string text;
        int width;
        std::size_t length;
    };
    const Case cases[] = {
        {"a", 1, 1},    {"é", 1, 2},          {"基", 2, 3},   {"Ａ", 2, 3}, {"\xCC\x81", 0, 2},
        {"😀", 2, 4},   {"\xE5\x9F", 1, 1},   {"\xC0\xAF", 1, 1}, {"\xED\xA0\x80", 1, 1},
    };
    for (const Case& c : cases) {
        std::size_t length = 0;
        EXPECT_EQ(Platform::utf8CharWidth(c.text, 0, length), c.width) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

// The rows a terminal `width` columns wide shows for `screen`: a character
// written into the last cell waits there to wrap until the next one, a wide
// character that does not fit goes to the next row, cursor moves stop at the
// edges, ESC [ J clears to the end of the screen.
std::vector<std::string> rows(const std::string& screen, std::size_t width) {
    std::vector<std::vector<std::string>> cells;
    std::size_t row = 0, col = 0;
    bool wrapPending = false;
    const auto line = [&](std::size_t r) -> std::vector<std::string>& {
        while (cells.size() <= r) cells.emplace_back(width, " ");
        return cells[r];
    };
    const auto put = [&](const std::string& ch, std::size_t w) {
        if (wrapPending || col + w > width) {
            ++row;
            col = 0;
        }
        wrapPending = false;
        line(row)[col] = ch;
        if (w == 2) line(row)[col + 1] = "";
        col += w;
        if (col == width) {
            col = width - 1;
            wrapPending = true;
        }
    };
    line(0);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(screen[i]);
        if (c == 0x1B && i + 1 < screen.size() && screen[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < screen.size() && !(screen[j] >= 0x40 && screen[j] <= 0x7E)) ++j;
            const std::size_t n = std::max(1, std::atoi(screen.substr(i + 2, j - i - 2).c_str()));
            const char f = screen[j];
            if (f != 'J') wrapPending = false;
            if (f == 'A') row = row >= n ? row - n : 0;
            if (f == 'B') row += n;
            if (f == 'C') col = std::min(width - 1, col + n);
            if (f == 'D') col = col >= n ? col - n : 0;
            if (f == 'J') {
                for (std::size_t k = col; k < width; ++k) line(row)[k] = " ";
                cells.resize(row + 1);
            }
            i = j;
        } else if (c == '\r') {
            col = 0;
            wrapPending = false;
        } else if (c == '\n') {
            line(++row);
            wrapPending = false;
        } else {
            std::size_t length = 1;
            const int w = Platform::utf8CharWidth(screen, i, length);
            put(screen.substr(i, length), static_cast<std::size_t>(w));
            i += length - 1;
        }
    }
    std::vector<std::string> out;
    for (const auto& l : cells) {
        std::string text;
        for (const std::string& cell : l) text += cell;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out.push_back(text);
    }
    return out;
}

std::string repeat(const std::string& key, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += key;
    return out;
}

// A prompt of `start` dots on a terminal 10 columns wide, then the editor's
// bytes for the keys, and a "!" written where the cursor is left.
TEST(LineEditor, WrappedLinesAreDrawnWhereTheyStand) {
    struct Case {
        int start;
        std::string keys;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {5, "abcdefghij" + kHome + "Z", {".....Z!bcd", "efghij"}},
        {5, "abcdefghijkl" + kHome + repeat(kRight, 6) + "\x7f", {".....abcde", "!hijkl"}},
        {5, "abcdefghijkl" + kHome + repeat(kRight, 4) + kDel + kDel, {".....abcd!", "hijkl"}},
        {5, "abcdefghijkl" + kEnd + repeat(kLeft, 7) + "\x7f\x7f", {".....abc!g", "hijkl"}},
        // A wide character does not start in the last cell; the cell is
        // blanked (the X was there).
        {5, "abcdX" + kLeft + "基", {".....abcd", "基!"}},
        {5, "abcde" + kHome + "基", {".....基!bc", "de"}},
        // The text ends at the margin: the cursor waits on the next row.
        {5, "abcde" + kLeft + kEnd, {".....abcde", "!"}},
        // The prompt filled its row.
        {10, "ab" + kHome + "Z", {"..........", "Z!b"}},
        {10, kHome + kEnd + "ab" + kLeft + "\x7f" + kEnd, {"..........", "b!"}},
    };
    for (const Case& c : cases) {
        LineEditor e(c.start, 10);
        feed(e, c.keys);
        EXPECT_EQ(rows(std::string(c.start, '.') + e.takeScreen() + "!", 10), c.shown) << c.keys;
    }
}

// The moves that cross a row end, and Enter after a text that filled its
// row (the cursor is on the next row already).
TEST(LineEditor, MovesAcrossRowEnds) {
    LineEditor e(5, 10);
    feed(e, "abcde" + kLeft + kEnd + kHome + "\r");
    EXPECT_EQ(e.takeScreen(), "abcde\r\n\x1b[1A\x1b[9C\x1b[1B\x1b[9D\x1b[1A\x1b[5C\x1b[1B\x1b[5D");
    LineEditor unknown(5, 0);  // no width: as on one endless row
    feed(unknown, "abcdef" + kHome + "\r");
    EXPECT_EQ(unknown.takeScreen(), "abcdef\x1b[6D\x1b[6C\r\n");
}

// After a stop the text is drawn again at the start of the cursor's row,
// with the cursor where it was in the text.
TEST(LineEditor, RedrawAfterResume) {
    LineEditor e(5, 10);
    feed(e, "abcdefghijkl" + kLeft);
    e.takeScreen();
    e.redrawAfterResume();
    feed(e, "X");
    EXPECT_EQ(rows("shell$\r\n" + e.takeScreen() + "!", 10),
              (std::vector<std::string>{"shell$", "abcdefghij", "kX!"}));
    EXPECT_EQ(e.text(), "abcdefghijkXl");
}

TEST(ColumnTracker, CountsCellsSinceTheRowStart) {
    struct Case {
        std::vector<std::string> writes;
        int column;
    };
    const Case cases[] = {
        {{"abc"}, 3},
        {{"ab\ncd"}, 2},
        {{"line\r\n请输入项目名: "}, 14},
        {{"\x1b[1;31mab\x1b[0m"}, 2},
        {{"\x1b[H\x1b[2Jxy"}, 2},
        {{"a\tb"}, 9},
        {{"\xE5\x9F", "\xBA", "x"}, 3},  // a character split over two writes
        {{"ab\x1b", "[2", "Kc"}, 3},
    };
    for (const Case& c : cases) {
        Platform::ColumnTracker t;
        for (const std::string& w : c.writes) t.feed(w.data(), w.size());
        EXPECT_EQ(t.column(), c.column) << c.writes[0];
    }
}

}  // namespace
