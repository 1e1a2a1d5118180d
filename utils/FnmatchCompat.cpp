#include "utils/FnmatchCompat.h"

#include <bitset>
#include <cstring>
#include <vector>

#include "utils/Platform.h"

namespace fnmatch_compat_detail {

namespace {

// The pattern is compiled into single-character elements and star runs, then
// run as a set of live positions over the text. Every element but the star
// consumes exactly one character, so this accepts exactly the texts that the
// left-to-right reading with one retry loop per star run accepts, in time
// proportional to text length times pattern length, without recursion.
enum class Kind { Star, Any, Literal, Class };

struct Element {
    Kind kind;
    unsigned char ch;  // Literal
    std::size_t cls;   // Class: index into the accepted-byte sets
};

using ByteSet = std::bitset<256>;

// Path mode's separators: "/" always, "\\" unless names may hold it.
bool isSeparator(unsigned char c, bool backslashSeparates) {
    return c == '/' || (backslashSeparates && c == '\\');
}

// Fills `el` from the bracket expression at `p` (just after the "[") and
// returns the position after its "]". Returns nullptr when no "]" closes it
// (the "[" is then an ordinary character). `never` is set for "[]".
// `lastClose` is the pattern's last "]" (or nullptr), so that a run of
// unclosed "[" costs no rescans.
const char* compileBracket(const char* p, const char* lastClose, ByteSet& set, bool& never) {
    never = false;
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        ++p;
    }
    set.reset();
    if (*p == ']') {
        if (!negate) {
            never = true;
            return p + 1;
        }
        // "[!]" / "[^]": any one character, a separator too.
        set.set();
        return p + 1;
    }
    if (lastClose == nullptr || lastClose < p) return nullptr;
    const char* close = std::strchr(p, ']');
    ByteSet members;
    while (p < close) {
        unsigned char x = static_cast<unsigned char>(*p);
        members.set(x);
        if (p + 2 < close && p[1] == '-') {
            signed char lo = static_cast<signed char>(x);
            signed char hi = static_cast<signed char>(p[2]);
            for (int c = 0; c < 256; ++c) {
                signed char sc = static_cast<signed char>(static_cast<unsigned char>(c));
                if (lo <= sc && sc <= hi) members.set(static_cast<std::size_t>(c));
            }
            p += 3;  // a "-" right after a range is an ordinary member
        } else {
            ++p;
        }
    }
    set = negate ? ~members : members;
    return close + 1;
}

// False when the pattern can match nothing at all ("[]", trailing "\").
bool compile(const char* p, int flags, std::vector<Element>& out, std::vector<ByteSet>& classes) {
    const bool noEscape = (flags & FNM_NOESCAPE) != 0;
    const char* lastClose = std::strrchr(p, ']');
    while (*p != '\0') {
        Element el{Kind::Literal, 0, 0};
        if (*p == '*') {
            while (*p == '*') ++p;
            el.kind = Kind::Star;
            out.push_back(el);
            continue;
        }
        if (*p == '?') {
            el.kind = Kind::Any;
            ++p;
        } else if (*p == '[') {
            bool never = false;
            ByteSet set;
            const char* next = compileBracket(p + 1, lastClose, set, never);
            if (never) return false;
            if (next == nullptr) {
                el.ch = '[';  // unclosed: an ordinary character
                ++p;
            } else {
                el.kind = Kind::Class;
                el.cls = classes.size();
                classes.push_back(set);
                p = next;
            }
        } else if (*p == '\\' && !noEscape) {
            if (p[1] == '\0') return false;
            el.kind = Kind::Literal;
            el.ch = static_cast<unsigned char>(p[1]);
            p += 2;
        } else {
            el.kind = Kind::Literal;
            el.ch = static_cast<unsigned char>(*p);
            ++p;
        }
        out.push_back(el);
    }
    return true;
}

bool stepMatches(const Element& el, const std::vector<ByteSet>& classes, unsigned char c,
                 bool pathMode, bool backslashSeparates) {
    switch (el.kind) {
        case Kind::Any: return !(pathMode && isSeparator(c, backslashSeparates));
        case Kind::Literal: return el.ch == c;
        case Kind::Class: return classes[el.cls].test(c);
        case Kind::Star: break;
    }
    return false;
}

bool match(const char* pattern, const char* text, int flags, bool backslashSeparates) {
    if (pattern == nullptr || text == nullptr) return false;
    const bool pathMode = (flags & FNM_PATHNAME) != 0;

    std::vector<Element> els;
    std::vector<ByteSet> classes;
    if (!compile(pattern, flags, els, classes)) return false;
    const std::size_t n = els.size();

    // live[i]: the pattern prefix before element i matches the text read so
    // far. A star also keeps its successor live (it may match nothing).
    std::vector<unsigned char> live(n + 1, 0), next(n + 1, 0);
    std::vector<std::size_t> active, nextActive;
    active.reserve(n + 1);
    nextActive.reserve(n + 1);

    auto add = [&](std::vector<unsigned char>& mark, std::vector<std::size_t>& list, std::size_t i) {
        // Follow star runs: a live star makes the element after it live too.
        while (i <= n && !mark[i]) {
            mark[i] = 1;
            list.push_back(i);
            if (i < n && els[i].kind == Kind::Star) {
                ++i;
            } else {
                break;
            }
        }
    };

    add(live, active, 0);
    for (const char* t = text; *t != '\0' && !active.empty(); ++t) {
        const unsigned char c = static_cast<unsigned char>(*t);
        for (std::size_t i : active) {
            if (i == n) continue;
            const Element& el = els[i];
            if (el.kind == Kind::Star) {
                if (!(pathMode && isSeparator(c, backslashSeparates))) add(next, nextActive, i);
            } else if (stepMatches(el, classes, c, pathMode, backslashSeparates)) {
                add(next, nextActive, i + 1);
            }
        }
        for (std::size_t i : active) live[i] = 0;
        active.clear();
        live.swap(next);
        active.swap(nextActive);
    }
    // The loop stops early only when nothing is live, and then live[n] is 0.
    return live[n] != 0;
}

}  // namespace

bool matchHere(const char* pattern, const char* text, int flags) { return match(pattern, text, flags, true); }

bool matchListedName(const char* pattern, const char* text, int flags) {
    return match(pattern, text, flags, !Platform::namesMayHoldBackslash());
}

}  // namespace fnmatch_compat_detail
