// Stateless text operations shared by the readers of task files, templates,
// configuration and console answers. All comparisons are bytewise.
#pragma once

#include <string>
#include <vector>

namespace StringUtils {

// Elements joined with `separator` between neighbours; "" for an empty list.
std::string join(const std::vector<std::string>& parts, const std::string& separator);

// Copy without leading and trailing blanks (space, tab, CR, LF only).
std::string strip(const std::string& text);
// Same rule as strip().
std::string trim(const std::string& text);

bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

// Every non-overlapping occurrence of `search` replaced, left to right;
// inserted text is never searched again. An empty `search` returns `text`.
std::string replace(const std::string& text, const std::string& search,
                    const std::string& replacement);

// Escaped for the inside of a JSON string literal (no surrounding quotes).
std::string escapeJson(const std::string& text);

// Fields between `delimiter` bytes. Empty inner/leading fields stay; a
// delimiter at the very end adds no empty field; "" gives an empty list.
std::vector<std::string> split(const std::string& text, char delimiter);

// ECMAScript regex matches, in order: group 1 when the pattern has groups,
// else the whole match. An invalid pattern throws std::regex_error.
std::vector<std::string> findAllMatches(const std::string& text, const std::string& pattern);

}  // namespace StringUtils
