/*
 * Checks the StringUtils functions against literal inputs and outputs, mostly in tables walked by
 * one loop. The checks in those loops are EXPECT ones, so a failing row does not hide the rows
 * after it. The tests share no state and can run in any order. The rows aim at the edges: empty
 * input, overlapping hits, non-ASCII bytes and delimiters at either end.
 */
#include "utils/StringUtils.h"

#include <gtest/gtest.h>

#include <regex>

using Strings = std::vector<std::string>;

TEST(StringUtilsTest, Join) {
    struct Case { Strings parts; std::string sep, expected; };
    // Two empty parts still give one "-", since separators depend on the number of parts and not
    // on their content.
    const Case cases[] = {
        {{}, ",", ""},
        {{"x"}, ",", "x"},
        {{"", ""}, "-", "-"},
        {{"a", "", "b"}, ",", "a,,b"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"a", "b"}, "", "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::join(c.parts, c.sep), c.expected);
}

TEST(StringUtilsTest, StripAndTrimUseTheFourBlanksOnly) {
    // The literal "\xC2\xA0" "a" is in two pieces because a hex escape would take the following a
    // as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\fa\v", "\fa\v"},
        {"  a b \r", "a b"},
        {"x", "x"},
        {"\n\nx y\t", "x y"},
        {"\xC2\xA0" "a", "\xC2\xA0" "a"},  // non-ASCII space is not a blank
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtils::strip(c.first), c.second) << c.first;
        EXPECT_EQ(StringUtils::trim(c.first), c.second) << c.first;
    }
}

TEST(StringUtilsTest, AffixTests) {
    EXPECT_TRUE(StringUtils::startsWith("", ""));
    EXPECT_TRUE(StringUtils::startsWith("abc", ""));
    EXPECT_TRUE(StringUtils::startsWith("abc", "ab"));
    // A prefix longer than the text must give false, even though the text matches as far as it
    // goes.
    EXPECT_FALSE(StringUtils::startsWith("ab", "abc"));
    EXPECT_FALSE(StringUtils::startsWith("Ab", "a"));
    EXPECT_TRUE(StringUtils::endsWith("", ""));
    EXPECT_TRUE(StringUtils::endsWith("file.kr", ".kr"));
    EXPECT_FALSE(StringUtils::endsWith("kr", "a.kr"));
    EXPECT_FALSE(StringUtils::endsWith("file.KR", ".kr"));
}

TEST(StringUtilsTest, ReplaceIsLeftToRightAndNeverRescansInsertedText) {
    struct Case { std::string text, search, repl, expected; };
    // "aab" becomes "ab": the inserted "b" could form a new "ab" with the "a" before it, but that
    // is not searched again.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaaa", "aa", "b", "bb"},
        {"aab", "ab", "b", "ab"},
        {"say \"hi\"", "\"", "\\\"", "say \\\"hi\\\""},
        {"none", "x", "y", "none"},
        {"", "x", "y", ""},
        {"abc", "abc", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::replace(c.text, c.search, c.repl), c.expected);
    EXPECT_EQ(StringUtils::replace("abc", "", "x"), "abc");
}

TEST(StringUtilsTest, EscapeJson) {
    // Input holding a NUL needs the explicit length, because construction from a plain literal
    // stops at the first zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain / text \x7f", "plain / text \x7f"},
        {"\"q\" \\", "\\\"q\\\" \\\\"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\t\x01", 2), "\\t\\u0001"},
        {"\x0b", "\\u000b"},
        {std::string("\0\x1f", 2), "\\u0000\\u001f"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::escapeJson(c.first), c.second);
}

TEST(StringUtilsTest, SplitKeepsInnerEmptyFieldsButNoTrailingOne) {
    const std::pair<std::string, Strings> cases[] = {
        {"", {}},
        {",", {""}},
        {"abc", {"abc"}},
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a"}},
        {"a,,", {"a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtils::split(c.first, ','), c.second) << c.first;

    // Only the delimiter byte is cut out, so the CR of a CRLF line stays at the end of its field.
    EXPECT_EQ(StringUtils::split("a\r\nb\r\n", '\n'), (Strings{"a\r", "b\r"}));
    EXPECT_EQ(StringUtils::split("\n\nx", '\n'), (Strings{"", "", "x"}));
    EXPECT_EQ(StringUtils::split("x\n\n", '\n'), (Strings{"x", ""}));
}

TEST(StringUtilsTest, FindAllMatches) {
    EXPECT_EQ(StringUtils::findAllMatches("a1b22", "[0-9]+"), (Strings{"1", "22"}));
    EXPECT_EQ(StringUtils::findAllMatches("a1b22", "([a-z])[0-9]"), (Strings{"a", "b"}));
    // The optional group takes no part in this match, which yields one empty string instead of no
    // entry.
    EXPECT_EQ(StringUtils::findAllMatches("1", "(x)?[0-9]"), (Strings{""}));
    EXPECT_EQ(StringUtils::findAllMatches("abc", "z"), Strings{});
    EXPECT_EQ(StringUtils::findAllMatches("[a] and [ b ]", "\\[([^\\]]+)\\]"), (Strings{"a", " b "}));
    // Empty matches advance instead of repeating.
    EXPECT_EQ(StringUtils::findAllMatches("ab", "x*").size(), 3u);
    // The exception comes from building the regex, before the text is looked at.
    EXPECT_THROW(StringUtils::findAllMatches("abc", "(unclosed"), std::regex_error);
}
