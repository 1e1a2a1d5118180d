#include "utils/KeyDecode.h"

#include <deque>
#include <iostream>
#include <string>

namespace Platform {

namespace {

// Values still owed to the caller: the second half of an arrow key, or bytes
// read while looking for an escape sequence that turned out to be none.
std::deque<int> g_pendingKeys;

int scanCodeForFinal(int c) {
    switch (c) {
        case 'A': return 72;  // up
        case 'B': return 80;  // down
        case 'C': return 77;  // right
        case 'D': return 75;  // left
        case 'H': return 71;  // home
        case 'F': return 79;  // end
        default: return -1;
    }
}

int scanCodeForTilde(const std::string& params) {
    if (params == "1" || params == "7") return 71;  // home
    if (params == "4" || params == "8") return 79;  // end
    if (params == "2") return 82;                   // insert
    if (params == "3") return 83;                   // delete
    if (params == "5") return 73;                   // page up
    if (params == "6") return 81;                   // page down
    return -1;
}

}  // namespace

bool takePendingKey(int& key) {
    if (g_pendingKeys.empty()) return false;
    key = g_pendingKeys.front();
    g_pendingKeys.pop_front();
    return true;
}

bool keyBeforeRead(int& key, std::streambuf*& sb) {
    if (takePendingKey(key)) return true;
    std::cout.flush();
    sb = std::cin.rdbuf();
    key = -1;
    return sb == nullptr;
}

KeyEvent decodeKeyEvent(std::streambuf* sb, const std::function<bool()>& nextByteReady) {
    const int eof = std::char_traits<char>::eof();
    const auto plain = [](int b) { return KeyEvent{b, -1}; };
    const auto special = [](int code) { return KeyEvent{224, code}; };
    for (;;) {
        const int c = sb->sbumpc();
        if (c == eof) return plain(-1);
        if (c != 0x1B) return plain(c);

        // ESC: an escape sequence only if more follows at once.
        if (!nextByteReady()) return plain(27);
        const int intro = sb->sgetc();
        if (intro != '[' && intro != 'O') return plain(27);  // the next byte stays for the next call
        sb->sbumpc();
        if (!nextByteReady() || sb->sgetc() == eof) {
            g_pendingKeys.push_back(intro);
            return plain(27);
        }
        if (intro == 'O') {
            const int code = scanCodeForFinal(sb->sbumpc());
            if (code >= 0) return special(code);
            continue;  // another SS3 key (F1-F4): not one we know, skip it
        }
        // CSI: parameter and intermediate bytes, then one final byte.
        std::string params;
        int fin = eof;
        while (nextByteReady()) {
            const int b = sb->sbumpc();
            if (b == eof) break;
            if (b >= 0x20 && b <= 0x3F) {
                params += static_cast<char>(b);
                if (params.size() > 32) break;
                continue;
            }
            fin = b;
            break;
        }
        if (fin == eof) return plain(27);
        int code = -1;
        if (fin == '~') {
            code = scanCodeForTilde(params);
        } else if (params.empty() || params == "1" || params.rfind("1;", 0) == 0) {
            code = scanCodeForFinal(fin);
        }
        if (code >= 0) return special(code);
        // An unknown sequence (function key, mouse report, the markers
        // around pasted text): ignore it.
    }
}

int decodeKey(std::streambuf* sb, const std::function<bool()>& nextByteReady) {
    const KeyEvent key = decodeKeyEvent(sb, nextByteReady);
    if (key.scan >= 0) g_pendingKeys.push_back(key.scan);
    return key.byte;
}

}  // namespace Platform
