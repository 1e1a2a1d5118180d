// Console helpers of the template selector. Raw key reads and the screen
// clear differ per platform and live in the platform layer.
#include <algorithm>
#include <iostream>

#include "templates/Interactive.h"
#include "utils/Platform.h"

namespace krkit {

void TerminalUtils::clearScreen() { Platform::clearScreen(); }

void TerminalUtils::hideCursor() {
    std::cout << "\x1b[?25l" << std::flush;
    Platform::noteCursorHidden(true);
}

void TerminalUtils::showCursor() {
    std::cout << "\x1b[?25h" << std::flush;
    Platform::noteCursorHidden(false);
}

void TerminalUtils::moveCursor(int row, int col) {
    std::cout << "\x1b[" << row << ';' << col << 'H' << std::flush;
}

int TerminalUtils::getChar() {
    const int c = Platform::readKey();
    if (c == Platform::kKeyResumed) return kKeyRedraw;
    if (c != 0 && c != 224) return c;
    // Prefixed key: the second code names it.
    switch (Platform::readKey()) {
        case 72: return kKeyUp;
        case 80: return kKeyDown;
        case 77: return kKeyRight;
        case 75: return kKeyLeft;
        case 73: return kKeyPageUp;
        case 81: return kKeyPageDown;
        case 71: return kKeyHome;
        case 79: return kKeyEnd;
        case -1: return kKeyEof;
        default: return kKeyNone;
    }
}

void TerminalUtils::updateScrollOffset(int cursor, int count, int& offset, int pageSize) {
    if (cursor < offset) {
        offset = cursor;
    } else if (cursor >= offset + pageSize) {
        offset = cursor - pageSize + 1;
    }
    offset = std::min(offset, std::max(count - pageSize, 0));
    offset = std::max(offset, 0);
}

}  // namespace krkit
