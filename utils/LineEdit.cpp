#include "utils/LineEdit.h"

#include <algorithm>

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

void appendMove(std::string& screen, long long cells, char direction) {
    if (cells <= 0) return;
    screen += "\x1b[";
    screen += std::to_string(cells);
    screen += direction;
}

// Rows without a known width: wide enough never to end.
constexpr long long kEndlessRow = 1LL << 40;

// Cells a character of the text is drawn in (a tab is drawn as one blank).
int cellsAt(const std::string& text, std::size_t at, std::size_t& length) {
    return utf8CharWidth(text, at, length);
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

void ColumnTracker::feed(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (escape_ == 1) {
            escape_ = b == '[' ? 2 : 0;
            continue;
        }
        if (escape_ == 2) {
            if (b >= 0x40 && b <= 0x7E) {
                escape_ = 0;
                if (b == 'H' || b == 'f') column_ = 0;  // only the home form is written
            }
            continue;
        }
        if (!partial_.empty()) {
            const unsigned char lead = static_cast<unsigned char>(partial_[0]);
            if (continues(lead, partial_.size(), b)) {
                partial_ += static_cast<char>(b);
                if (partial_.size() == sequenceLength(lead)) {
                    std::size_t length = 1;
                    column_ += utf8CharWidth(partial_, 0, length);
                    partial_.clear();
                }
                continue;
            }
            column_ += static_cast<int>(partial_.size());
            partial_.clear();
        }
        if (b == '\r' || b == '\n') {
            column_ = 0;
        } else if (b == 0x1B) {
            escape_ = 1;
        } else if (b == '\b') {
            if (column_ > 0) --column_;
        } else if (b == '\t') {
            column_ = (column_ / 8 + 1) * 8;
        } else if (b < 0x20 || b == 0x7F) {
            // no cell
        } else if (sequenceLength(b) > 1) {
            partial_ = static_cast<char>(b);
        } else {
            ++column_;
        }
    }
}

LineEditor::LineEditor(int startColumn, int width) : width_(width > 0 ? width : kEndlessRow) {
    const long long start = std::max(startColumn, 0);
    if (width > 0 && start > 0 && start % width_ == 0) {
        // The prompt filled its last row: the terminal waits to wrap.
        origin_ = width_;
        pending_ = true;
    } else {
        origin_ = start % width_;
    }
    at_ = origin_;
    end_ = origin_;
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
        cursor_ = text_.size();
        moveTo(end_);
        // A text that filled its last row has the cursor on the next one.
        if (!(end_ > origin_ && end_ % width_ == 0)) screen_ += "\r\n";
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
        const long long oldEnd = end_;
        const long long place = endOf(start);
        text_.erase(start, cursor_ - start);
        cursor_ = start;
        redrawFrom(start, place, oldEnd);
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
                cursor_ = previousStart(cursor_);
                moveTo(placeOf(cursor_));
            }
            break;
        case kRight:
            if (cursor_ < text_.size()) {
                std::size_t length = 1;
                utf8CharWidth(text_, cursor_, length);
                cursor_ += length;
                moveTo(placeOf(cursor_));
            }
            break;
        case kHome:
            cursor_ = 0;
            moveTo(placeOf(cursor_));
            break;
        case kEnd:
            cursor_ = text_.size();
            moveTo(end_);
            break;
        case kDelete:
            if (cursor_ < text_.size()) {
                std::size_t length = 1;
                utf8CharWidth(text_, cursor_, length);
                const long long oldEnd = end_;
                const long long place = endOf(cursor_);
                text_.erase(cursor_, length);
                redrawFrom(cursor_, place, oldEnd);
            }
            break;
        default:
            break;
    }
    return Result::More;
}

void LineEditor::redrawAfterResume() {
    // Where the prompt is now is not known; the text starts its own row.
    screen_ += "\r\x1b[J";
    origin_ = 0;
    at_ = 0;
    pending_ = false;
    end_ = 0;
    redrawFrom(0, 0, 0);
}

std::string LineEditor::takeScreen() {
    std::string out;
    out.swap(screen_);
    return out;
}

void LineEditor::insert(const std::string& ch) {
    const long long oldEnd = end_;
    const long long place = endOf(cursor_);
    text_.insert(cursor_, ch);
    cursor_ += ch.size();
    redrawFrom(cursor_ - ch.size(), place, oldEnd);
}

void LineEditor::redrawFrom(std::size_t from, long long place, long long oldEnd) {
    moveTo(place);
    std::size_t length = 1;
    for (std::size_t i = from; i < text_.size(); i += length) {
        const int cells = cellsAt(text_, i, length);
        // A wide character never starts in a row's last cell: that cell is
        // blanked, as the terminal would leave it, and the character wraps.
        if (cells == 2 && at_ % width_ == width_ - 1) draw(" ", 1);
        draw(text_[i] == '\t' ? std::string(" ") : text_.substr(i, length), cells);
    }
    end_ = at_;
    while (at_ < oldEnd) draw(" ", 1);
    settle();
    moveTo(placeOf(cursor_));
}

long long LineEditor::endOf(std::size_t at) const {
    if (at == text_.size()) return end_;
    long long place = origin_;
    std::size_t length = 1;
    for (std::size_t i = 0; i < at; i += length) {
        const int cells = cellsAt(text_, i, length);
        if (cells == 2 && place % width_ == width_ - 1) ++place;
        place += cells;
    }
    return place;
}

long long LineEditor::placeOf(std::size_t at) const {
    const long long place = endOf(at);
    if (at == text_.size()) return place;
    std::size_t length = 1;
    return cellsAt(text_, at, length) == 2 && place % width_ == width_ - 1 ? place + 1 : place;
}

void LineEditor::draw(const std::string& bytes, int cells) {
    screen_ += bytes;
    if (cells == 0) return;
    at_ += cells;
    pending_ = at_ % width_ == 0;
}

void LineEditor::settle() {
    if (!pending_) return;
    screen_ += "\r\n";
    pending_ = false;
}

void LineEditor::moveTo(long long place) {
    if (place == at_) return;  // waiting to wrap there is where the next character goes
    if (pending_) {
        // Any move ends the wait to wrap; the cursor is in the row before.
        screen_ += "\r";
        at_ -= width_;
        pending_ = false;
    }
    const long long row = at_ / width_;
    const long long targetRow = place / width_;
    appendMove(screen_, row - targetRow, 'A');
    appendMove(screen_, targetRow - row, 'B');
    const long long column = at_ % width_;
    const long long targetColumn = place % width_;
    appendMove(screen_, column - targetColumn, 'D');
    appendMove(screen_, targetColumn - column, 'C');
    at_ = place;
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
