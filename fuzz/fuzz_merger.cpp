// Block merger: the input is cut at NUL bytes into up to four template texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "templates/Templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;  // the merge is quadratic in section length
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && texts.size() < 4) texts.emplace_back();
        else texts.back().push_back(static_cast<char>(data[i]));
    }
    (void)krkit::TaskBlockMerger::mergeBlocks(texts);
    return 0;
}
