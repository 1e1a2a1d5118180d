// Task-file readers and the placeholder collection on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "templates/TaskFormat.h"
#include "utils/StringUtils.h"

// The placeholder rule as a regular expression, for small inputs only (the
// scanner under test exists because std::regex recurses per character).
static std::vector<std::string> referenceVariables(const std::string& text) {
    // At least one character other than ] must stand between the brackets, so [] gives no name,
    // while [a[b] gives a[b because an inner [ is allowed. Being static, the expression is
    // compiled once and reused by later runs.
    static const std::regex re("\\[([^\\]]+)\\]", std::regex::ECMAScript);
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        const std::string name = StringUtils::strip((*it)[1].str());
        if (!name.empty() && !krkit::taskformat::isReservedPlaceholder(name)) names.insert(name);
    }
    // The set has already sorted the names and dropped duplicates, so the result can be compared
    // directly with the scanner's vector.
    return std::vector<std::string>(names.begin(), names.end());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace tf = krkit::taskformat;
    auto blocks = tf::parseTemplateBlocks(text);
    auto merger = tf::parseMergerBlocks(text);
    auto vars = tf::extractVariables(text);
    for (size_t i = 1; i < vars.size(); ++i)
        if (!(vars[i - 1] < vars[i])) __builtin_trap();  // sorted, unique
    // The size test comes first, so the recursive regex never sees more than 512 bytes.
    if (size <= 512 && vars != referenceVariables(text)) __builtin_trap();
    for (const auto& block : merger) {
        auto lines = StringUtils::split(block, '\n');
        for (const auto& line : lines) (void)tf::sectionKey(line);
        size_t start = 0, end = 0;
        if (tf::findSectionRange(lines, "%process", start, end)) {
            // A section that was found must be a non-empty half-open range: end may equal the
            // number of lines but not exceed it.
            if (start >= end || end > lines.size()) __builtin_trap();
            (void)tf::getSectionElements(lines, start, end);
        }
    }
    (void)blocks;
    return 0;
}
