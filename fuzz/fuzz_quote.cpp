// Shell quoting of names put into command lines: read back the way a POSIX
// shell reads a double-quoted word, the result must be one word equal to the
// input, with no expansion ($, backtick) left live inside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/TaskUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // a C command line ends there
    const std::string q = TaskUtils::quoteShellArgument(text);
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') __builtin_trap();
    std::string word;
    for (size_t i = 1; i + 1 < q.size(); ++i) {
        const char c = q[i];
        if (c == '\\' && i + 2 < q.size()) {
            const char n = q[i + 1];
            if (n == '$' || n == '`' || n == '"' || n == '\\') {
                word.push_back(n);
                ++i;
                continue;
            }
            if (n == '\n') __builtin_trap();  // a line continuation would drop bytes
            word.push_back(c);
            continue;
        }
        if (c == '\\' || c == '$' || c == '`' || c == '"') __builtin_trap();
        word.push_back(c);
    }
    if (word != text) __builtin_trap();
    return 0;
}
