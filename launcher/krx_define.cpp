/*
 * Finds the bracketed names a template uses, reads which of them its define: section already sets,
 * asks for the others and writes the answers back as new entries. The functions pass whole strings
 * or line vectors and share no state. Line indexes in a DefineBlock count the lines that
 * split_lines gives, so parsing and inserting must both start from the same text. Writing and
 * reading are not exact mirrors: a quoted value gets backslash escapes when written, while the
 * parser removes outer quotes and leaves the escapes in place.
 */
#include "krx.h"
#include "krx_platform.h"

#include <stdexcept>

namespace krx {

namespace {

bool is_c_space(unsigned char c) {
    // A fixed list, so the current locale has no say and the bytes of a multi-byte UTF-8 character
    // never count as blanks.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_reserved(const std::string& name) {
    return name == "inputname" || name == "taskname" || name == "rootname" || name == "originname";
}

// The characters that force a value into double quotes.
bool needs_quotes(const std::string& v) {
    // Spaces and backslashes are not in the set: data\x stays bare, while C:\data is quoted for
    // its colon.
    return v.find_first_of(":{}[]#,&*!|>'\"%@`") != std::string::npos;
}

// The entry text behind the two-space indent, up to the first "#" outside
// quotes. A backslash inside quotes carries the next byte with it.
std::string strip_entry_comment(const std::string& s) {
    std::string out;
    bool dq = false, sq = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Tested before the quote branches, so an escaped quote does not close the string: in "x\"
        // # y" the # still counts as quoted and stays. Both bytes are kept.
        if (c == '\\' && (dq || sq)) {
            out += c;
            if (i + 1 < s.size()) out += s[++i];
            continue;
        }
        // Each kind of quote is plain text inside the other, so the apostrophe in "it's" does not
        // open a second string.
        if (c == '"' && !sq) {
            dq = !dq;
        } else if (c == '\'' && !dq) {
            sq = !sq;
        } else if (c == '#' && !dq && !sq) {
            break;
        }
        out += c;
    }
    return out;
}

bool is_entry_line(const std::string& line) {
    // Deeper indents pass too, which keeps the four-space lines of a bar value inside the section.
    // A line of blanks alone fails and ends it.
    return line.size() >= 2 && line[0] == ' ' && line[1] == ' ' && !trim(line).empty();
}

}  // namespace

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_c_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_c_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t len = end - start;
        // Only one \r goes: a\r\r\n gives "a\r".
        if (len > 0 && text[end - 1] == '\r') --len;
        lines.push_back(text.substr(start, len));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Leftmost-first scan equal to matching \[([^\]]+)\] repeatedly: a "[" pairs
// with the first "]" after it; "[]" is no match and the scan goes on behind
// the "[".
std::set<std::string> extract_placeholders(const std::string& text) {
    std::set<std::string> names;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = text.find('[', pos);
        if (open == std::string::npos) break;
        std::size_t close = text.find(']', open + 1);
        if (close == std::string::npos) break;  // no later "[" can close either
        if (close == open + 1) {
            pos = open + 1;
            continue;
        }
        // The name may run over a line end or hold another "[": [a[b]c] gives a[b. Trimming comes
        // first, so [ inputname ] is reserved as well, but [InputName] is not, since case counts.
        std::string name = trim(text.substr(open + 1, close - open - 1));
        if (!name.empty() && !is_reserved(name)) names.insert(name);
        pos = close + 1;
    }
    return names;
}

DefineBlock parse_define_block(const std::string& text) {
    // Without a header the three indexes keep the largest size_t value, so check found before
    // using them.
    DefineBlock block{false, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1),
                      static_cast<std::size_t>(-1), {}};
    const std::vector<std::string> lines = split_lines(text);
    std::size_t h = 0;
    for (; h < lines.size(); ++h) {
        const std::string& l = lines[h];
        // The first character is tested apart because trim would also accept an indented header.
        if (!l.empty() && l[0] != ' ' && l[0] != '\t' && trim(l) == "define:") break;
    }
    if (h == lines.size()) return block;
    block.found = true;
    block.header_index = h;
    block.begin_index = h + 1;
    std::size_t i = h + 1;
    // Comment lines and lines without a colon define nothing but still move i, so end_index lies
    // behind them.
    for (; i < lines.size() && is_entry_line(lines[i]); ++i) {
        std::string body = trim(strip_entry_comment(lines[i].substr(2)));
        std::size_t colon = body.find(':');
        if (colon == std::string::npos) continue;
        std::string key = trim(body.substr(0, colon));
        if (key.empty()) continue;
        std::string value = trim(body.substr(colon + 1));
        // The length test keeps a lone quote character, which is both front and back, from being
        // cut.
        if (value.size() >= 2 && value.front() == value.back() &&
            (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        block.values[key] = value;
    }
    block.end_index = i;
    return block;
}

std::vector<std::string> render_define_entry(const std::string& key, const std::string& value) {
    // The parser reads this form back as a key with an empty value, so the name counts as defined.
    if (value.empty()) return {"  " + key + ":"};
    if (value.find('\n') != std::string::npos) {
        // Comes before the quoting test, so a multi-line value is never quoted; "p1\np2\n" becomes
        // the bar line and two indented lines.
        std::vector<std::string> out{"  " + key + ": |"};
        for (const std::string& l : split_lines(value)) out.push_back("    " + l);
        return out;
    }
    if (needs_quotes(value)) {
        std::string q;
        for (char c : value) {
            if (c == '\\' || c == '"') q += '\\';
            q += c;
        }
        return {"  " + key + ": \"" + q + "\""};
    }
    return {"  " + key + ": " + value};
}

std::map<std::string, std::string> prompt_for_missing_variables(const std::vector<std::string>& names) {
    std::map<std::string, std::string> filled;
    if (names.empty()) return filled;
    // Line by line: a name that cannot be shown ends the list there, after
    // the lines already written.
    write_out("[krx] Undefined variables:\n");
    for (const std::string& n : names) {
        require_utf8(n);
        write_out("  - " + n + "\n");
    }
    bool at_end = false;
    for (const std::string& n : names) {
        write_out("[krx] Please input the value for " + n + ": ");
        std::string value;
        // After the first failed read, read_line is not called again; the remaining prompts are
        // still printed and their names get "".
        if (!at_end && !read_line(value)) at_end = true;
        filled[n] = value;
    }
    return filled;
}

std::string merge_defines_into_kr(const std::string& text, const std::map<std::string, std::string>& filled) {
    // An early return keeps every byte, including a final line end that splitting and joining
    // would drop.
    if (filled.empty()) return text;
    // One \r\n anywhere switches the whole result to \r\n.
    const bool crlf = text.find("\r\n") != std::string::npos;
    const DefineBlock d = parse_define_block(text);
    std::vector<std::string> lines = split_lines(text);
    std::vector<std::string> added;
    for (const auto& [k, v] : filled) {
        std::vector<std::string> entry = render_define_entry(k, v);
        added.insert(added.end(), entry.begin(), entry.end());
    }
    std::vector<std::string> result;
    if (d.found) {
        result = lines;
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(d.end_index), added.begin(), added.end());
    } else {
        result.push_back("define:");
        result.insert(result.end(), added.begin(), added.end());
        if (!lines.empty()) {
            // The blank line also ends the new section; without it, indented lines at the start of
            // the old text would be parsed as its entries.
            result.push_back("");
            result.insert(result.end(), lines.begin(), lines.end());
        }
    }
    std::string joined = join_lines(result);
    if (!crlf) return joined;
    std::string out;
    out.reserve(joined.size() + result.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // A \r left over from a doubled one already stands before the \n and is not repeated.
        if (joined[i] == '\n' && (i == 0 || joined[i - 1] != '\r')) out += '\r';
        out += joined[i];
    }
    return out;
}

void require_utf8(const std::string& s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            throw std::range_error("invalid UTF-8 text");
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // string is never read past it.
        if (i + len > n) throw std::range_error("invalid UTF-8 text");
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) throw std::range_error("invalid UTF-8 text");
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        static const unsigned long min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw std::range_error("invalid UTF-8 text");
        i += len;
    }
}

}  // namespace krx
