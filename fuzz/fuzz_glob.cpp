// Glob rule: pattern and text separated by the first NUL byte; every flag set.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/FnmatchCompat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string pattern = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    for (int flags = 0; flags < 4; ++flags)
        (void)fnmatch_compat_detail::matchHere(pattern.c_str(), text.c_str(), flags);
    // A pattern always matches itself once its special characters are escaped.
    std::string escaped;
    for (char c : pattern) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    if (!fnmatch_compat_detail::matchHere(escaped.c_str(), pattern.c_str(), 0)) __builtin_trap();
    return 0;
}
