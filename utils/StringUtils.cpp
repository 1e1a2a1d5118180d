/*
 * Cuts, joins, searches and escapes byte strings. The only static data is a constant digit table,
 * so no call depends on an earlier one. trim hands over to strip, while replace and split move an
 * index past each hit, so no byte is matched twice. Sizes are unsigned, so empty or too short
 * input is dealt with before any subtraction.
 */
#include "utils/StringUtils.h"

#include <regex>

namespace StringUtils {

namespace {
// A fixed set instead of std::isspace, so the locale has no influence and bytes above 0x7F need no
// cast.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    if (parts.empty()) return std::string();
    std::size_t total = 0;
    // Counts one separator too many, so it is an upper bound: "a" and "b" with "," give 4 for 3
    // bytes.
    for (const auto& p : parts) total += p.size() + separator.size();
    std::string result;
    result.reserve(total);
    result = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        result += separator;
        result += parts[i];
    }
    return result;
}

std::string strip(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    // Past this return text[first] is not blank, so the backward scan stops there at the latest.
    if (first == text.size()) return std::string();
    std::size_t last = text.size() - 1;
    while (last > first && isBlank(text[last])) --last;
    return text.substr(first, last - first + 1);
}

std::string trim(const std::string& text) { return strip(text); }

bool startsWith(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // Without the size test the subtraction would wrap and compare would throw std::out_of_range.
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string replace(const std::string& text, const std::string& search, const std::string& replacement) {
    // An empty string is found at pos itself, so the loop would never advance.
    if (search.empty()) return text;
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(search, pos);
        if (hit == std::string::npos) break;
        result.append(text, pos, hit - pos);
        result += replacement;
        pos = hit + search.size();
    }
    result.append(text, pos, std::string::npos);
    return result;
}

std::string escapeJson(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c < 0x20
        // test.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // After "a," pos equals the size, so the loop ends without a last empty field.
    while (pos < text.size()) {
        std::size_t hit = text.find(delimiter, pos);
        if (hit == std::string::npos) {
            fields.emplace_back(text, pos, std::string::npos);
            break;
        }
        fields.emplace_back(text, pos, hit - pos);
        pos = hit + 1;
    }
    return fields;
}

std::vector<std::string> findAllMatches(const std::string& text, const std::string& pattern) {
    std::regex re(pattern, std::regex::ECMAScript);
    const bool hasGroup = re.mark_count() >= 1;
    std::vector<std::string> matches;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        const std::smatch& m = *it;
        // A match without group 1 still adds "", which keeps one entry per match.
        matches.push_back(hasGroup ? (m[1].matched ? m[1].str() : std::string()) : m.str(0));
    }
    return matches;
}

}  // namespace StringUtils
