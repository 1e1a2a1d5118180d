// Variable templates: the line-oriented YAML subset on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "templates/Interactive.h"

namespace {
bool isStripByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool stripped(const std::string& s) {
    return s.empty() || (!isStripByte(s.front()) && !isStripByte(s.back()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto t = krkit::VariableTemplate::parseFromYaml(text);
    // Values are single-line; keys are stripped, never empty and end before
    // the first colon of their line.
    if (t.getName().find('\n') != std::string::npos ||
        t.getDescription().find('\n') != std::string::npos)
        __builtin_trap();
    for (const auto& entry : t.getVariables()) {
        const std::string& key = entry.first;
        if (key.empty() || !stripped(key) || key.find(':') != std::string::npos ||
            entry.second.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
