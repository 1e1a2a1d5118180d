// Index-list answers and numbered choices read from standard input.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

#include "utils/TaskUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte sets the number of choices, 0 to 63 (70 gives 6); the rest is the typed
    // answer.
    const int count = data[0] % 64;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::ostringstream sink;
    std::streambuf* oldIn = std::cin.rdbuf(in.rdbuf());
    std::streambuf* oldOut = std::cout.rdbuf(sink.rdbuf());
    auto picked = TaskUtils::getUserSelection("p", count);
    // Both buffers must be put back before in and sink go out of scope, or the global streams
    // would point at destroyed objects.
    std::cin.rdbuf(oldIn);
    std::cout.rdbuf(oldOut);
    std::cin.clear();
    for (size_t i = 0; i < picked.size(); ++i) {
        if (picked[i] < 0 || picked[i] >= count) __builtin_trap();
        if (i > 0 && picked[i - 1] >= picked[i]) __builtin_trap();
    }
    return 0;
}
