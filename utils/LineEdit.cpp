#include "utils/LineEdit.h"

namespace Platform {

namespace {

// Code points a terminal draws in two cells: the East Asian wide and
// fullwidth ranges (CJK, Hangul, kana, fullwidth forms, most emoji).
bool isWide(unsigned cp) {
    static const unsigned kRanges[][2] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
        {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& r : kRanges) {
        if (cp < r[0]) return false;
        if (cp <= r[1]) return true;
    }
    return false;
}

// Marks drawn on the character before them, and invisible format characters.
bool isZeroWidth(unsigned cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0xFEFF;
}

// Bytes a character that starts with `lead` has; 0 when `lead` starts none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `b` may stand at position `i` (1..3) of a sequence led by `lead`
// (no overlong forms, no surrogates, nothing above U+10FFFF).
bool continues(unsigned char lead, std::size_t i, unsigned char b) {
    if (i == 1) {
        if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
        if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
        if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
        if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
    }
    return (b & 0xC0) == 0x80;
}

void appendMove(std::string& screen, int cells, char direction) {
    if (cells <= 0) return;
    screen += "\x1b[";
    screen += std::to_string(cells);
    screen += direction;
}

}  // namespace

int utf8CharWidth(const std::string& text, std::size_t at, std::size_t& length) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t need = sequenceLength(lead);
    length = 1;
    if (need <= 1 || at + need > text.size()) return 1;
    unsigned cp = lead & (0xFF >> (need + 1));
    for (std::size_t i = 1; i < need; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[at + i]);
        if (!continues(lead, i, b)) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    length = need;
    if (isZeroWidth(cp)) return 0;
    return isWide(cp) ? 2 : 1;
}

LineEditor::Result LineEditor::byte(unsigned char b) {
    if (!partial_.empty()) {
        const unsigned char lead = static_cast<unsigned char>(partial_[0]);
        if (continues(lead, partial_.size(), b)) {
            partial_ += static_cast<char>(b);
            if (partial_.size() == sequenceLength(lead)) {
                insert(partial_);
                partial_.clear();
            }
            return Result::More;
        }
        // Cut short: what came stays as bytes of their own.
        for (const char c : partial_) insert(std::string(1, c));
        partial_.clear();
    }
    if (b == '\r' || b == '\n') {
        moveRight(widthOf(cursor_, text_.size()));
        cursor_ = text_.size();
        screen_ += "\r\n";
        return Result::Done;
    }
    if (b == 0x04) {
        // Ctrl-D: an empty answer, as the Windows console's Ctrl-Z gives;
        // on a line with text it does nothing.
        if (!text_.empty()) return Result::More;
        screen_ += "\r\n";
        return Result::Done;
    }
    if (b == 0x7F || b == 0x08) {
        if (cursor_ == 0) return Result::More;
        const std::size_t start = previousStart(cursor_);
        const int cells = widthOf(start, cursor_);
        text_.erase(start, cursor_ - start);
        cursor_ = start;
        moveLeft(cells);
        redrawTail(cursor_, cells);
        return Result::More;
    }
    if (b < 0x20 && b != '\t') return Result::More;
    if (sequenceLength(b) > 1) {
        partial_ = static_cast<char>(b);
        return Result::More;
    }
    insert(std::string(1, static_cast<char>(b)));
    return Result::More;
}

LineEditor::Result LineEditor::key(int scanCode) {
    switch (scanCode) {
        case kLeft:
            if (cursor_ > 0) {
                const std::size_t start = previousStart(cursor_);
                moveLeft(widthOf(start, cursor_));
                cursor_ = start;
            }
            break;
        case kRight:
            if (cursor_ < text_.size()) {
                std::size_t length = 1;
                moveRight(utf8CharWidth(text_, cursor_, length));
                cursor_ += length;
            }
            break;
        case kHome:
            moveLeft(widthOf(0, cursor_));
            cursor_ = 0;
            break;
        case kEnd:
            moveRight(widthOf(cursor_, text_.size()));
            cursor_ = text_.size();
            break;
        case kDelete:
            if (cursor_ < text_.size()) {
                std::size_t length = 1;
                const int cells = utf8CharWidth(text_, cursor_, length);
                text_.erase(cursor_, length);
                redrawTail(cursor_, cells);
            }
            break;
        default:
            break;
    }
    return Result::More;
}

std::string LineEditor::takeScreen() {
    std::string out;
    out.swap(screen_);
    return out;
}

void LineEditor::insert(const std::string& ch) {
    text_.insert(cursor_, ch);
    screen_ += ch == "\t" ? std::string(" ") : ch;
    cursor_ += ch.size();
    if (cursor_ < text_.size()) redrawTail(cursor_, 0);
}

void LineEditor::moveLeft(int cells) { appendMove(screen_, cells, 'D'); }
void LineEditor::moveRight(int cells) { appendMove(screen_, cells, 'C'); }

void LineEditor::redrawTail(std::size_t from, int blanks) {
    for (std::size_t i = from; i < text_.size(); ++i) screen_ += text_[i] == '\t' ? ' ' : text_[i];
    screen_.append(static_cast<std::size_t>(blanks), ' ');
    moveLeft(widthOf(from, text_.size()) + blanks);
}

int LineEditor::widthOf(std::size_t from, std::size_t to) const {
    int cells = 0;
    std::size_t length = 1;
    for (std::size_t i = from; i < to; i += length) cells += utf8CharWidth(text_, i, length);
    return cells;
}

std::size_t LineEditor::previousStart(std::size_t at) const {
    // From the start, as the terminal itself reads the bytes.
    std::size_t start = 0;
    std::size_t length = 1;
    for (std::size_t i = 0; i < at; i += length) {
        start = i;
        utf8CharWidth(text_, i, length);
    }
    return start;
}

}  // namespace Platform
