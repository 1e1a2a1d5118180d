/*
 * Checks matchHere() against a table of fixed answers and against a slow recursive matcher on
 * short random inputs. The table is run through both matchers, which ties the reference to the
 * same answers before its verdict on random input is worth anything. A last test uses inputs far
 * too long for the reference and relies on answers that follow from how the strings are built.
 */
#include "utils/FnmatchCompat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using fnmatch_compat_detail::FNM_NOESCAPE;
using fnmatch_compat_detail::FNM_PATHNAME;
using fnmatch_compat_detail::matchHere;

// `text` is passed on through c_str(), so a zero byte inside it would end the text early.
struct GlobCase {
    const char* pattern;
    std::string text;
    int flags;
    bool expected;
};

const std::string kHi("\xC3");   // a lead byte: negative as a signed char
// As a signed char this is -1, just below 0. "[\xFF-a]" therefore spans -1 to 97 and takes "\x01"
// but not "b" (98), while "[a-\xFF]" runs backwards and keeps only its start, "a".
const std::string kFF("\xFF");

// C++ halves the backslashes first: "*\\\\b" is the pattern *\\b, a star, an escaped backslash and
// "b". Inside brackets a backslash escapes nothing, so "[\\]]" is a set holding the backslash,
// followed by an ordinary "]". In "[a-c-e]" the range a-c is used up first, leaving "-" and "e" as
// single members, so "d" is not in the set. "[--0]" is a range from "-" (45) to "0" (48), which
// includes "." (46).
const GlobCase kCases[] = {
    // Stars in path mode.
    {"a*", "abd", FNM_PATHNAME, true},
    {"a*", "ab/d", FNM_PATHNAME, false},
    {"a*", "ab\\d", FNM_PATHNAME, false},
    {"*/b", "a/b", FNM_PATHNAME, true},
    {"*\\\\b", "a\\b", FNM_PATHNAME, true},
    {"a*b*c", "aXbYc", FNM_PATHNAME, true},
    {"a*b*c", "aXbY/c", FNM_PATHNAME, false},
    {"*", "", FNM_PATHNAME, true},
    {"?*", "", FNM_PATHNAME, false},
    {"?", "/", FNM_PATHNAME, false},
    {"?", "\\", FNM_PATHNAME, false},
    {"***", "abc", FNM_PATHNAME, true},
    {"a**/x", "abc/x", FNM_PATHNAME, true},
    {"*/*", "a/b/c", FNM_PATHNAME, false},
    {"*/*/*", "a/b/c", FNM_PATHNAME, true},
    {"*", ".hidden", FNM_PATHNAME, true},
    {"*.kr", "x.kr", FNM_PATHNAME, true},
    {"*.kr", "x.KR", FNM_PATHNAME, false},
    {"*.kr", "x.kr.bak", FNM_PATHNAME, false},
    // Without flags the star and "?" cross separators.
    {"a*", "ab/d", 0, true},
    {"a*d", "ab/d", 0, true},
    {"?", "/", 0, true},
    {"*b", "a/b/b", 0, true},
    // Empty pattern.
    {"", "", FNM_PATHNAME, true},
    {"", "a", FNM_PATHNAME, false},
    // Brackets.
    {"[]", "]", FNM_PATHNAME, false},
    {"[]", "", FNM_PATHNAME, false},
    {"[]a]", "a", FNM_PATHNAME, false},
    {"*[]", "x", 0, false},
    {"[!]", "a", FNM_PATHNAME, true},
    {"[!]", "/", FNM_PATHNAME, true},
    {"[^]", "\\", FNM_PATHNAME, true},
    {"[!]", "", FNM_PATHNAME, false},
    {"[!]x", "ax", FNM_PATHNAME, true},
    {"[!]x", "a", FNM_PATHNAME, false},
    {"[abc]", "b", FNM_PATHNAME, true},
    {"[abc]", "d", FNM_PATHNAME, false},
    {"[!abc]", "d", FNM_PATHNAME, true},
    {"[^abc]", "a", FNM_PATHNAME, false},
    {"[/]", "/", FNM_PATHNAME, true},
    {"a[/\\]b", "a\\b", FNM_PATHNAME, true},
    {"[c-a]", "c", FNM_PATHNAME, true},
    {"[c-a]", "a", FNM_PATHNAME, false},
    {"[c-a]", "b", FNM_PATHNAME, false},
    {"[a-c-e]", "-", FNM_PATHNAME, true},
    {"[a-c-e]", "e", FNM_PATHNAME, true},
    {"[a-c-e]", "b", FNM_PATHNAME, true},
    {"[a-c-e]", "d", FNM_PATHNAME, false},
    {"[--0]", "-", FNM_PATHNAME, true},
    {"[--0]", ".", FNM_PATHNAME, true},
    {"[--0]", "0", FNM_PATHNAME, true},
    {"[--0]", "1", FNM_PATHNAME, false},
    {"[!-]", "-", FNM_PATHNAME, false},
    {"[!-]", "x", FNM_PATHNAME, true},
    {"[a-]", "-", FNM_PATHNAME, true},
    {"[a-]", "b", FNM_PATHNAME, false},
    {"[\\]]", "\\]", FNM_PATHNAME, true},
    {"[\\]]", "]", FNM_PATHNAME, false},
    {"[\\]", "\\", FNM_PATHNAME, true},
    {"[a-\xFF]", "b", FNM_PATHNAME, false},
    {"[a-\xFF]", kHi, FNM_PATHNAME, false},
    {"[a-\xFF]", "a", FNM_PATHNAME, true},
    {"[\x80-\xFF]", kHi, FNM_PATHNAME, true},
    {"[\x80-\xFF]", kFF, FNM_PATHNAME, true},
    {"[\x80-\xFF]", "a", FNM_PATHNAME, false},
    {"[\xFF-a]", "\x01", FNM_PATHNAME, true},
    {"[\xFF-a]", "b", FNM_PATHNAME, false},
    // Unclosed brackets are ordinary characters.
    {"[ab", "[ab", FNM_PATHNAME, true},
    {"[ab", "a", FNM_PATHNAME, false},
    {"[", "[", FNM_PATHNAME, true},
    {"[", "", FNM_PATHNAME, false},
    {"[!", "[!", FNM_PATHNAME, true},
    {"[!", "a", FNM_PATHNAME, false},
    {"*[", "ab[", FNM_PATHNAME, true},
    // Escapes.
    {"\\*", "*", FNM_PATHNAME, true},
    {"\\*", "a", FNM_PATHNAME, false},
    {"\\*", "*", FNM_PATHNAME | FNM_NOESCAPE, false},
    {"\\*", "\\abc", FNM_PATHNAME | FNM_NOESCAPE, true},
    {"\\*", "\\a/b", FNM_PATHNAME | FNM_NOESCAPE, false},
    {"\\*", "\\abc", FNM_NOESCAPE, true},
    {"\\*", "a", FNM_PATHNAME | FNM_NOESCAPE, false},
    {"ab\\", "ab\\", FNM_PATHNAME | FNM_NOESCAPE, true},
    {"ab\\", "ab\\", FNM_PATHNAME, false},
    {"ab\\", "ab", FNM_PATHNAME, false},
    {"\\[a]", "[a]", FNM_PATHNAME, true},
    {"\\/", "/", FNM_PATHNAME, true},
    {"a\\?", "a?", FNM_PATHNAME, true},
    {"a\\?", "ab", FNM_PATHNAME, false},
    // Unknown flag bits are ignored; case and dots are not special.
    {"a*", "ab/d", FNM_PATHNAME | 4, false},
    {"A", "a", FNM_PATHNAME, false},
    {"?hidden", ".hidden", FNM_PATHNAME, true},
    {"[.]x", ".x", FNM_PATHNAME, true},
};

// The rule as read left to right, one retry loop per star run: the reference
// the matcher has to agree with. Exponential, so only for short inputs.
bool isSep(char c) { return c == '/' || c == '\\'; }

// Moves `p` and `t` forward together and recurses only for a star; every other element is handled
// by going round the loop. Success needs both strings to end at the same time, so a match of just
// the start of the text is not enough.
bool reference(const char* p, const char* t, int flags) {
    const bool path = (flags & FNM_PATHNAME) != 0;
    const bool noEscape = (flags & FNM_NOESCAPE) != 0;
    for (;;) {
        if (*p == '\0') return *t == '\0';
        // A run of stars is folded into one, so "***" costs one retry loop and not three nested
        // ones.
        if (*p == '*') {
            while (*p == '*') ++p;
            // Nothing follows the star, so no retries are needed: it takes the whole rest, which
            // in path mode must hold no separator.
            if (*p == '\0') {
                if (!path) return true;
                for (const char* q = t; *q; ++q)
                    if (isSep(*q)) return false;
                return true;
            }
            // The star takes nothing at first, then one more character per round. For "a*b*c" on
            // "aXbYc" the rest "b*c" is tried at "XbYc", fails, and is tried again at "bYc".
            for (;;) {
                if (reference(p, t, flags)) return true;
                if (*t == '\0' || (path && isSep(*t))) return false;
                ++t;
            }
        }
        if (*p == '?') {
            if (*t == '\0' || (path && isSep(*t))) return false;
            ++p;
            ++t;
            continue;
        }
        if (*p == '[') {
            // Holds for an unclosed "[" as well, since either way one character of text is needed.
            if (*t == '\0') return false;
            const char* q = p + 1;
            bool negate = false;
            if (*q == '!' || *q == '^') {
                negate = true;
                ++q;
            }
            // A "]" in first place closes the bracket at once instead of being a member. "[]" then
            // matches nothing, and "[!]" takes any one character, even a separator in path mode.
            if (*q == ']') {
                if (!negate) return false;
                ++t;
                p = q + 1;
                continue;
            }
            const char* close = std::strchr(q, ']');
            // Only the "[" is consumed and `q` is dropped, so a "!" already passed is read again
            // as an ordinary character: "[!" matches the text "[!".
            if (close == nullptr) {
                if (*t != '[') return false;
                ++p;
                ++t;
                continue;
            }
            // The explicit signed type gives the same range order whether or not the platform's
            // plain char is signed.
            const signed char c = static_cast<signed char>(*t);
            bool member = false;
            while (q < close) {
                // The range end must lie before the closing bracket; in "[a-]" it does not, so "-"
                // is a plain member.
                if (q + 2 < close && q[1] == '-') {
                    const signed char lo = static_cast<signed char>(q[0]);
                    const signed char hi = static_cast<signed char>(q[2]);
                    // The start counts even when the range is reversed: "[c-a]" accepts "c" and
                    // nothing else.
                    if (c == lo || (lo <= c && c <= hi)) member = true;
                    q += 3;
                } else {
                    if (static_cast<signed char>(*q) == c) member = true;
                    ++q;
                }
            }
            // Rejects a non-member of a plain set and a member of a negated one.
            if (member == negate) return false;
            ++t;
            p = close + 1;
            continue;
        }
        // A trailing backslash has nothing to escape and fails for every text. At the end of the
        // text the comparison fails too, as p[1] is not zero, so `t` never runs past the
        // terminator.
        if (*p == '\\' && !noEscape) {
            if (p[1] == '\0' || *t != p[1]) return false;
            p += 2;
            ++t;
            continue;
        }
        if (*t != *p) return false;
        ++p;
        ++t;
    }
}

TEST(FnmatchCompat, RuleTable) {
    for (const GlobCase& c : kCases) {
        EXPECT_EQ(matchHere(c.pattern, c.text.c_str(), c.flags), c.expected)
            << "pattern '" << c.pattern << "' text '" << c.text << "' flags " << c.flags;
        // The reference reading must agree too, or the random test proves nothing.
        EXPECT_EQ(reference(c.pattern, c.text.c_str(), c.flags), c.expected)
            << "reference: pattern '" << c.pattern << "' text '" << c.text << "'";
    }
}

TEST(FnmatchCompat, AgreesWithLeftToRightReadingOnRandomInput) {
    // A fixed seed makes a failure repeatable. Plain remainders are used below because the
    // standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 rng(12345);
    // Few letters and many special characters, so that short random patterns often form brackets,
    // ranges and escapes and still have a chance to match.
    const std::string patternChars = "ab/\\*?[]!^-";
    const std::string textChars = "ab/\\-]![";
    auto pick = [&](const std::string& from, std::size_t maxLen) {
        std::string s(rng() % (maxLen + 1), ' ');
        for (char& c : s) c = from[rng() % from.size()];
        return s;
    };
    int mismatches = 0;
    // Stops after ten mismatches to keep the report readable.
    for (int i = 0; i < 60000 && mismatches < 10; ++i) {
        const std::string pattern = pick(patternChars, 8);
        const std::string text = pick(textChars, 7);
        // Values 0 to 3 cover all four combinations of the two flags.
        const int flags = static_cast<int>(rng() % 4);
        const bool want = reference(pattern.c_str(), text.c_str(), flags);
        const bool got = matchHere(pattern.c_str(), text.c_str(), flags);
        if (want != got) {
            ++mismatches;
            ADD_FAILURE() << "pattern '" << pattern << "' text '" << text << "' flags " << flags
                          << ": expected " << want;
        }
    }
}

TEST(FnmatchCompat, StarHeavyAndLongInputsFinish) {
    // Classic backtracking blow-ups; each must still give the right answer.
    std::string stars;
    for (int i = 0; i < 200; ++i) stars += "*a";
    const std::string as(5000, 'a');
    // The text holds no "b", so the answer is false, but a backtracking matcher would first try a
    // vast number of ways to spread 200 stars over 5000 characters.
    EXPECT_FALSE(matchHere((stars + "b").c_str(), as.c_str(), FNM_PATHNAME));
    EXPECT_TRUE(matchHere((stars + "*").c_str(), as.c_str(), FNM_PATHNAME));
    EXPECT_FALSE(matchHere((stars + "b").c_str(), as.c_str(), 0));

    // Separators inside the text bound every star in path mode.
    std::string segmented;
    for (int i = 0; i < 200; ++i) segmented += std::string(30, 'a') + "/";
    std::string bracketStars;
    for (int i = 0; i < 50; ++i) bracketStars += "*[a/]";
    // "[a/]" takes a separator even in path mode, so the pattern can cross segments although its
    // stars cannot.
    EXPECT_FALSE(matchHere((bracketStars + "b").c_str(), segmented.c_str(), FNM_PATHNAME));
    EXPECT_TRUE(matchHere((bracketStars + "*").c_str(), segmented.c_str(), 0));

    // About a million characters: a matcher that recursed once per character could exhaust the
    // stack here.
    const std::string longText(1 << 20, 'x');
    EXPECT_TRUE(matchHere("*x", longText.c_str(), FNM_PATHNAME));
    EXPECT_FALSE(matchHere("*y*", longText.c_str(), FNM_PATHNAME));
    // With no "]" anywhere, searching for one afresh at each "[" would take time quadratic in the
    // length.
    const std::string unclosed(100000, '[');
    EXPECT_TRUE(matchHere(unclosed.c_str(), unclosed.c_str(), FNM_PATHNAME));
}

}  // namespace
