// krx's define reader and writer. The input is the template text, then (after
// a NUL byte) NUL-separated key/value pairs to fill in.
#include <cstddef>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "krx.h"

namespace {

// The placeholder rule as a regular expression, for small inputs only (the
// scanner under test exists because std::regex recurses per character).
std::set<std::string> referencePlaceholders(const std::string& text) {
    static const std::regex re("\\[([^\\]]+)\\]", std::regex::ECMAScript);
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        const std::string name = krx::trim((*it)[1].str());
        if (name.empty() || name == "inputname" || name == "taskname" || name == "rootname" ||
            name == "originname")
            continue;
        names.insert(name);
    }
    return names;
}

// A key or value that the writer renders and the reader gives back unchanged.
bool roundTrips(const std::string& s, bool isKey) {
    if (s != krx::trim(s)) return false;
    if (isKey && s.empty()) return false;
    for (unsigned char c : s) {
        if (c == '\n' || c == '\\' || c == '"') return false;
        if (isKey && (c == ':' || c == '#' || c == '\'' || c == ' ' || c == '\t')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) parts.emplace_back();
        else parts.back().push_back(static_cast<char>(data[i]));
    }
    const std::string& text = parts[0];
    std::map<std::string, std::string> filled;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) filled[parts[i]] = parts[i + 1];

    const auto names = krx::extract_placeholders(text);
    if (text.size() <= 512 && names != referencePlaceholders(text)) __builtin_trap();

    const krx::DefineBlock block = krx::parse_define_block(text);
    const auto lines = krx::split_lines(text);
    if (block.found) {
        if (block.header_index >= lines.size() || block.begin_index != block.header_index + 1 ||
            block.end_index < block.begin_index || block.end_index > lines.size())
            __builtin_trap();
    } else if (!block.values.empty()) {
        __builtin_trap();
    }
    if (krx::merge_defines_into_kr(text, {}) != text) __builtin_trap();
    const std::string merged = krx::merge_defines_into_kr(text, filled);
    if (filled.empty()) return 0;
    // Every filled entry the reader can represent reads back as written, and
    // the section header is where the first run found it (or on top).
    const krx::DefineBlock after = krx::parse_define_block(merged);
    if (!after.found || (block.found ? after.header_index != block.header_index
                                     : after.header_index != 0))
        __builtin_trap();
    // A line feed in a name (a placeholder may span lines) or in a value
    // breaks the entry into lines that may end the section or define keys of
    // their own; written unchanged, they are left out of the check.
    for (const auto& entry : filled)
        if (entry.first.find('\n') != std::string::npos ||
            entry.second.find('\n') != std::string::npos)
            return 0;
    // A name with a colon, or blanks around it, reads back as another name
    // and may hide that one; such sets are left out too.
    for (const auto& entry : filled)
        if (!entry.first.empty() && !roundTrips(entry.first, true)) return 0;
    for (const auto& entry : filled) {
        if (entry.first.empty() || !roundTrips(entry.second, false)) continue;
        auto it = after.values.find(entry.first);
        if (it == after.values.end() || it->second != entry.second) __builtin_trap();
    }
    return 0;
}
