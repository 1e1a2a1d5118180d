// Decoding of key presses from a byte stream, shared by the platform files'
// readKey() and the Linux line editor: plain bytes as they are, ESC, and the
// cursor-key escape sequences as 224 followed by the key's scan code; other
// escape sequences (function keys, pasted-text markers) are dropped.
#pragma once

#include <functional>
#include <streambuf>

namespace Platform {

// A value still owed from the last decoded key (the scan code after 224, or
// a byte read ahead); false when none is.
bool takePendingKey(int& key);

// What every readKey() does first: a key still owed is the answer (true,
// `key` set); else the screen is flushed and `sb` is std::cin's buffer, or
// the answer is -1 when there is none.
bool keyBeforeRead(int& key, std::streambuf*& sb);

// One key as the line editor takes it: a byte (`scan` -1, `byte` -1 at the
// end of input), or a special key by its scan code (`byte` 224).
struct KeyEvent {
    int byte;
    int scan;
};
KeyEvent decodeKeyEvent(std::streambuf* sb, const std::function<bool()>& nextByteReady);

// The next key from `sb`, -1 at the end of input. `nextByteReady` tells
// whether the next byte of a possible escape sequence is there in time; a
// lone ESC is taken as the key ESC when it is not.
int decodeKey(std::streambuf* sb, const std::function<bool()>& nextByteReady);

}  // namespace Platform
