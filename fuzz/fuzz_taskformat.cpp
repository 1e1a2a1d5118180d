// Task-file readers and the placeholder collection on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "templates/TaskFormat.h"
#include "utils/StringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace tf = krkit::taskformat;
    auto blocks = tf::parseTemplateBlocks(text);
    auto merger = tf::parseMergerBlocks(text);
    auto vars = tf::extractVariables(text);
    for (size_t i = 1; i < vars.size(); ++i)
        if (!(vars[i - 1] < vars[i])) __builtin_trap();  // sorted, unique
    for (const auto& block : merger) {
        auto lines = StringUtils::split(block, '\n');
        for (const auto& line : lines) (void)tf::sectionKey(line);
        size_t start = 0, end = 0;
        if (tf::findSectionRange(lines, "%process", start, end)) {
            if (start >= end || end > lines.size()) __builtin_trap();
            (void)tf::getSectionElements(lines, start, end);
        }
    }
    (void)blocks;
    return 0;
}
