/*
 * Cuts task text into blocks at lines that begin with $, cuts a block's lines into sections at
 * lines whose stripped text begins with %, and collects bracketed names from a whole text. The two
 * block readers return joined strings; a caller splits such a string again, locates a section with
 * findSectionRange and hands the bounds to getSectionElements. Bounds are half-open, and npos
 * marks an absent section. No function keeps state between calls.
 */
#include "templates/TaskFormat.h"

#include <set>

#include "utils/StringUtils.h"

namespace krkit {
namespace taskformat {

namespace {

// Lines of a block joined with single line feeds, no final one.
std::string joinLines(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 1;
    std::string out;
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> parseTemplateBlocks(const std::string& text) {
    std::map<std::string, std::string> blocks;
    std::string name;
    std::vector<std::string> current;
    // A block is complete when the next header or the end of the text is reached, so this runs in
    // both places, and at a header before name and current are changed. Assigning through [] lets
    // a later block replace an earlier one; an empty name stores nothing.
    auto store = [&] {
        if (!name.empty()) blocks[name] = joinLines(current);
    };
    for (const std::string& line : StringUtils::split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '$') {
            store();
            name = StringUtils::strip(line.substr(1));
            current.clear();
            current.push_back(line);
        } else if (!name.empty()) {
            current.push_back(line);
        }
    }
    store();
    return blocks;
}

std::vector<std::string> parseMergerBlocks(const std::string& text) {
    std::vector<std::string> blocks;
    // Holds at least the $ line once a block is open, so being empty also means that no header has
    // been seen yet.
    std::string current;
    for (const std::string& line : StringUtils::split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '$') {
            if (!current.empty()) blocks.push_back(StringUtils::strip(current));
            current = line;
        } else if (!current.empty()) {
            current += '\n';
            current += line;
        }
    }
    if (!current.empty()) blocks.push_back(StringUtils::strip(current));
    return blocks;
}

bool isSectionHeader(const std::string& line) {
    const std::string s = StringUtils::strip(line);
    return !s.empty() && s[0] == '%';
}

std::size_t firstBlank(const std::string& text) { return text.find_first_of(" \t"); }

std::string sectionKey(const std::string& line) {
    const std::string s = StringUtils::strip(line);
    const std::size_t space = firstBlank(s);
    return space == std::string::npos ? s : s.substr(0, space);
}

bool findSectionRange(const std::vector<std::string>& lines, const std::string& key,
                      std::size_t& start, std::size_t& end) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The key must match whole: %proc does not find %process. The header test is needed as
        // well, since sectionKey also returns a word for ordinary lines.
        if (!isSectionHeader(lines[i]) || sectionKey(lines[i]) != key) continue;
        start = i;
        end = lines.size();
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (isSectionHeader(lines[j])) {
                end = j;
                break;
            }
        }
        return true;
    }
    start = npos;
    end = npos;
    return false;
}

std::vector<std::string> getSectionElements(const std::vector<std::string>& lines,
                                            std::size_t start, std::size_t end) {
    std::vector<std::string> elements;
    // This must precede the loop: npos + 1 wraps to 0, so with end at npos too the whole block
    // would come back as elements.
    if (start == npos || start >= lines.size()) return elements;
    for (std::size_t i = start + 1; i < end && i < lines.size(); ++i) {
        std::string s = StringUtils::strip(lines[i]);
        if (!s.empty()) elements.push_back(std::move(s));
    }
    return elements;
}

bool isReservedPlaceholder(const std::string& name) {
    return name == "inputname" || name == "taskname" || name == "rootname" ||
           name == "originname";
}

std::vector<std::string> extractVariables(const std::string& text) {
    // Same matches as searching "\[([^\]]+)\]" left to right: a "[" starts a
    // match exactly when the first "]" after it is not the next byte; the
    // name is everything in between (line feeds and "[" included), and the
    // search resumes after that "]". `close` only moves forward, so the scan
    // is linear even for an unclosed "[" in a huge text.
    std::set<std::string> names;
    const std::size_t n = text.size();
    std::size_t close = text.find(']');
    std::size_t pos = 0;
    while (close != std::string::npos) {
        const std::size_t open = text.find('[', pos);
        if (open == std::string::npos) break;
        // The known ] lies before this [, so the next one is looked up; if there is none, no later
        // [ can match either.
        if (close <= open) {
            close = text.find(']', open + 1);
            if (close == std::string::npos) break;
        }
        if (close == open + 1) {
            // "[]": no match here; the next try starts after this "[".
            pos = open + 1;
            continue;
        }
        // In [[x]] the first [ is at 0 and the first ] at 3, which gives the name [x; the search
        // goes on at 4 and finds no further [.
        std::string name = StringUtils::strip(text.substr(open + 1, close - open - 1));
        if (!name.empty() && !isReservedPlaceholder(name)) names.insert(std::move(name));
        pos = close + 1;
        close = pos < n ? text.find(']', pos) : std::string::npos;
    }
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace taskformat
}  // namespace krkit
