#include "utils/LineEdit.h"

#include <gtest/gtest.h>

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

}  // namespace
