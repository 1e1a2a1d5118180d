/*
 * Pins down the text functions with tables of input and expected result, from trimming and line
 * splitting up to merging whole templates. The tables hold the edge cases on which the functions
 * depend on each other: which lines belong to the define: section, what counts as a placeholder,
 * when a value is quoted and which line end the result gets. One test sends a merged text back
 * through the parser and the placeholder scan to show that writer and reader agree on what is
 * defined. No console input or files are involved.
 */
#include "krx.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using krx::DefineBlock;
using Lines = std::vector<std::string>;
using Names = std::set<std::string>;
using Values = std::map<std::string, std::string>;

// The last case gives its length explicitly, because a string built from the bare literal would
// end at the NUL and test an empty input instead.
TEST(KrxText, TrimRemovesCLocaleBlanksOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"  a b  ", "a b"},
        {"\va\f", "a"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // bytes >= 0x80 are never blank
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(krx::trim(in), want) << "input: " << in;
}

// A \r is dropped at the very end of the text too, even with no \n behind it, as the b\r case
// shows. "\n" gives one empty line, whereas "" gives none.
TEST(KrxText, SplitLinesDropsOneCarriageReturnAndNoFinalEmptyLine) {
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\nb\r", {"a\r", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"x\n\n", {"x", ""}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(krx::split_lines(in), want) << "input: " << in;
}

// No lines and one empty line both join to "", so splitting a joined text cannot tell the two
// apart.
TEST(KrxText, JoinLinesPutsNoLineEndAfterTheLast) {
    EXPECT_EQ(krx::join_lines({}), "");
    EXPECT_EQ(krx::join_lines({""}), "");
    EXPECT_EQ(krx::join_lines({"a", "", "b"}), "a\n\nb");
}

// The results are sets: a name used twice appears once, and func and Func are two names. Brackets
// in comments and inside the define: section count like those anywhere else, so their names must
// be defined as well.
TEST(KrxPlaceholders, MatchesTheBracketRule) {
    const std::vector<std::pair<std::string, Names>> cases = {
        {"", {}},
        {"no brackets", {}},
        {"[func]/[bset] [func]", {"bset", "func"}},
        {"[ func ] [Func]", {"Func", "func"}},
        {"[inputname] [taskname] [rootname] [originname] [ inputname ]", {}},
        {"[InputName]", {"InputName"}},
        {"[] [ ] [\t]", {}},
        {"[]x]", {}},             // "[]" fails, scan resumes behind "[": "]x]" has no "["
        {"[[x]]", {"[x"}},
        {"[a[b]c]", {"a[b"}},
        {"[open without close", {}},
        {"[a] [open", {"a"}},
        {"[a\nb]", {"a\nb"}},     // runs over the line end
        {"[ a \r\n b ]", {"a \r\n b"}},
        {"# [incomment]\ndefine:\n  x: [indefine]\n", {"incomment", "indefine"}},
        {"[\xE5\x9F\xBA]", {"\xE5\x9F\xBA"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(krx::extract_placeholders(in), want) << "input: " << in;
}

// The second input holds a million "[" and no "]". The scan stops at the first failed search for
// "]"; searching again from each "[" would take time that grows with the square of the length.
TEST(KrxPlaceholders, LongUnclosedAndLongNamesAreCheap) {
    // A bracket spanning a large file must not recurse per byte.
    std::string big = "[" + std::string(2'000'000, 'a') + "]";
    EXPECT_EQ(krx::extract_placeholders(big).begin()->size(), 2'000'000u);
    std::string open(1'000'000, '[');
    EXPECT_TRUE(krx::extract_placeholders(open).empty());
}

namespace {

// The value parse_define_block leaves in all three indexes when it finds no header.
const std::size_t npos = static_cast<std::size_t>(-1);

struct BlockCase {
    const char* what;
    std::string text;
    bool found;
    std::size_t header, begin, end;
    Values values;
};

}  // namespace

// end moves past lines that define nothing: in "comment dropped" it is 4 although only two of the
// three lines set a value. In the bar case s holds just "|", and the deeper line k2: v2 is read as
// an entry of its own, because the parser does not follow nesting.
TEST(KrxDefineBlock, ReadsHeaderSectionEndAndValues) {
    const std::vector<BlockCase> cases = {
        {"no header", "$opt\n  a: 1\n", false, npos, npos, npos, {}},
        {"empty text", "", false, npos, npos, npos, {}},
        {"plain", "define:\n  a: 1\n  b: x y\n\n$opt\n", true, 0, 1, 3, {{"a", "1"}, {"b", "x y"}}},
        {"header only", "define:", true, 0, 1, 1, {}},
        {"entries to the end", "#!kelvrun\ndefine:\n  a: 1\n  b: 2", true, 1, 2, 4, {{"a", "1"}, {"b", "2"}}},
        {"indented header is none", "  define:\n  a: 1\n", false, npos, npos, npos, {}},
        {"tab-indented header is none", "\tdefine:\n  a: 1\n", false, npos, npos, npos, {}},
        {"first top-level header counts", "  define:\n  x: 0\ndefine: \n  a: 1\n", true, 2, 3, 4, {{"a", "1"}}},
        {"vertical tab before header", "\vdefine:\n  a: 1\n", true, 0, 1, 2, {{"a", "1"}}},
        {"crlf", "define:\r\n  a: 1\r\n\r\n$opt\r\n", true, 0, 1, 2, {{"a", "1"}}},
        {"tab entry ends it", "define:\n\ta: 1\n  b: 2\n", true, 0, 1, 1, {}},
        {"one-space entry ends it", "define:\n a: 1\n", true, 0, 1, 1, {}},
        {"blank line ends it", "define:\n  a: 1\n   \n  b: 2\n", true, 0, 1, 2, {{"a", "1"}}},
        {"unindented line ends it", "define:\n  a: 1\n$opt\n  b: 2\n", true, 0, 1, 2, {{"a", "1"}}},
        {"empty value defines", "define:\n  a:\n  b:   \n", true, 0, 1, 3, {{"a", ""}, {"b", ""}}},
        {"comment dropped", "define:\n  a: B3LYP # hybrid\n  # note\n  b: 2#x\n", true, 0, 1, 4,
         {{"a", "B3LYP"}, {"b", "2"}}},
        {"hash in quotes kept", "define:\n  a: \"x # y\"\n  b: 'p#q' # c\n", true, 0, 1, 3,
         {{"a", "x # y"}, {"b", "p#q"}}},
        {"backslash in quotes carries the quote", "define:\n  a: \"x\\\" # y\"\n", true, 0, 1, 2,
         {{"a", "x\\\" # y"}}},
        {"backslash outside quotes is plain", "define:\n  a: x\\#y\n", true, 0, 1, 2, {{"a", "x\\"}}},
        {"mixed quotes", "define:\n  a: \"it's\" # c\n  b: 'say \"hi\"'\n", true, 0, 1, 3,
         {{"a", "it's"}, {"b", "say \"hi\""}}},
        {"only matching outer quotes go", "define:\n  a: \"x'\n  b: \"\n  c: ''\n", true, 0, 1, 4,
         {{"a", "\"x'"}, {"b", "\""}, {"c", ""}}},
        {"first colon splits", "define:\n  path: C:\\x\\y\n  u: http://h:1\n", true, 0, 1, 3,
         {{"path", "C:\\x\\y"}, {"u", "http://h:1"}}},
        {"no colon or empty key defines nothing", "define:\n  justtext\n  : v\n  k : v \n", true, 0, 1, 4,
         {{"k", "v"}}},
        {"later entry replaces", "define:\n  a: 1\n  a: 2\n", true, 0, 1, 3, {{"a", "2"}}},
        {"bar value and continuation lines", "define:\n  s: |\n    line one\n    k2: v2\n", true, 0, 1, 4,
         {{"k2", "v2"}, {"s", "|"}}},
    };
    for (const BlockCase& c : cases) {
        // Adds the case name to each failure message, since the checks below compare bare numbers.
        SCOPED_TRACE(c.what);
        DefineBlock d = krx::parse_define_block(c.text);
        EXPECT_EQ(d.found, c.found);
        EXPECT_EQ(d.header_index, c.header);
        EXPECT_EQ(d.begin_index, c.begin);
        EXPECT_EQ(d.end_index, c.end);
        EXPECT_EQ(d.values, c.values);
    }
}

// Only the value decides about quotes: the key we:ird is written as it is, and the blanks around "
// v " stay, which gives two spaces after the colon. The \r\n ending p2 leaves no trace in the
// lines.
TEST(KrxDefineEntry, RendersByTheLaunchersValueRule) {
    const std::vector<std::tuple<std::string, std::string, Lines>> cases = {
        {"a", "", {"  a:"}},
        {"a", "B3LYP", {"  a: B3LYP"}},
        {"a", "6-31G(d)", {"  a: 6-31G(d)"}},
        {"a", "x y", {"  a: x y"}},
        {"a", "with#hash", {"  a: \"with#hash\""}},
        {"a", "say \"hi\"", {"  a: \"say \\\"hi\\\"\""}},
        {"a", "C:\\data\\x", {"  a: \"C:\\\\data\\\\x\""}},
        {"a", "data\\x", {"  a: data\\x"}},
        {"a", "|", {"  a: \"|\""}},
        {"a", "`cmd`", {"  a: \"`cmd`\""}},
        {"a", "p1\np2\r\n", {"  a: |", "    p1", "    p2"}},
        {"we:ird", " v ", {"  we:ird:  v "}},
    };
    // Tries every quoting character by itself, so dropping one from the set fails here and names
    // it.
    for (const char c : std::string(":{}[]#,&*!|>'\"%@`")) {
        Lines got = krx::render_define_entry("k", std::string("x") + c);
        // ASSERT rather than EXPECT, because got[0] below needs an element.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].substr(0, 6), "  k: \"") << "char " << c;
    }
    for (const auto& [k, v, want] : cases) EXPECT_EQ(krx::render_define_entry(k, v), want) << "value: " << v;
}

// The expected texts lack a final line end because the merge joins without one; the case with
// nothing filled keeps its own. With several names the entries come in map order, b before c.
TEST(KrxMerge, InsertsBehindTheSectionOrPutsANewOneFirst) {
    struct Case {
        const char* what;
        std::string text;
        Values filled;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"nothing filled keeps bytes", "define:\n  a: 1\n\n$opt\n", {}, "define:\n  a: 1\n\n$opt\n"},
        {"behind last entry, lf", "define:\n  a: 1\n\n$opt\n    %keywords \"[b]\"\n", {{"b", "2"}},
         "define:\n  a: 1\n  b: 2\n\n$opt\n    %keywords \"[b]\""},
        {"behind header without entries", "define:\n$opt\n", {{"b", "2"}}, "define:\n  b: 2\n$opt"},
        {"behind comment and continuation lines", "define:\n  a: 1 # c\n  # note\n    more\n\n$x\n",
         {{"b", ""}}, "define:\n  a: 1 # c\n  # note\n    more\n  b:\n\n$x"},
        {"entries to the end of text", "define:\n  a: 1", {{"b", "2"}, {"c", "3"}}, "define:\n  a: 1\n  b: 2\n  c: 3"},
        {"tab entry stays behind new ones", "define:\n\tt: 1\n$x [t]\n", {{"t", "9"}}, "define:\n  t: 9\n\tt: 1\n$x [t]"},
        {"new section first", "#!kelvrun\nautorun: true\n$opt [a]\n", {{"a", "x#y"}},
         "define:\n  a: \"x#y\"\n\n#!kelvrun\nautorun: true\n$opt [a]"},
        {"indented header is no header", "  define:\n  a: 1\n[a]", {{"a", "1"}},
         "define:\n  a: 1\n\n  define:\n  a: 1\n[a]"},
        {"empty template", "", {{"a", "v"}}, "define:\n  a: v"},
        {"entry below blank line is outside", "define:\n\n  a: 1\n", {{"a", "2"}}, "define:\n  a: 2\n\n  a: 1"},
        {"crlf throughout", "define:\r\n  a: 1\r\n\r\n$opt\nlf only\r\n", {{"b", "2"}},
         "define:\r\n  a: 1\r\n  b: 2\r\n\r\n$opt\r\nlf only"},
        {"crlf new section", "$opt [a]\r\n", {{"a", "v"}}, "define:\r\n  a: v\r\n\r\n$opt [a]"},
        {"crlf multi-line value", "define:\r\n", {{"m", "x\ny"}}, "define:\r\n  m: |\r\n    x\r\n    y"},
        {"lone cr is no line end", "define:\r  a: 1\n", {{"b", "2"}}, "define:\n  b: 2\n\ndefine:\r  a: 1"},
        {"bar value is quoted", "define:\n  s: |\n    line\n", {{"t", "a|b"}}, "define:\n  s: |\n    line\n  t: \"a|b\""},
    };
    for (const Case& c : cases) EXPECT_EQ(krx::merge_defines_into_kr(c.text, c.filled), c.want) << c.what;
}

// The names are scanned again in the merged text, so a placeholder brought in by a filled value
// would have to be defined too.
TEST(KrxMerge, ResultDefinesEveryFilledName) {
    // Running the launcher on its own result must ask nothing.
    const std::string tmpl = "define:\n  a: 1\n\n$opt\n    %keywords \"[a] [b] [c] [d]\"\n";
    // One value for each single-line form: empty, quoted with a doubled backslash, and quoted with
    // escaped quotes around a # that must not start a comment.
    const Values filled = {{"b", ""}, {"c", "C:\\x"}, {"d", "say \"q\" #1"}};
    const std::string merged = krx::merge_defines_into_kr(tmpl, filled);
    DefineBlock d = krx::parse_define_block(merged);
    for (const std::string& n : krx::extract_placeholders(merged))
        EXPECT_TRUE(d.values.count(n)) << n;
    // at() throws if the name is absent, so this tells an empty definition from none.
    EXPECT_EQ(d.values.at("b"), "");
    EXPECT_EQ(d.values.at("c"), "C:\\\\x");  // the reader keeps backslashes as written
}

// The valid list ends with C2 80, the smallest two-byte character. The invalid ones are, in order:
// a byte that starts nothing, an overlong form, a cut sequence, a surrogate, a stray continuation
// byte and a code point above 10FFFF.
TEST(KrxUtf8, RejectsInvalidSequences) {
    for (const std::string ok : {"", "abc", "\xE5\x9F\xBA", "\xF0\x9F\x98\x80", "\xC2\x80"})
        EXPECT_NO_THROW(krx::require_utf8(ok)) << ok;
    for (const std::string bad : {"\xFF", "\xC0\x80", "\xE5\x9F", "\xED\xA0\x80", "a\x80", "\xF4\x90\x80\x80"})
        EXPECT_THROW(krx::require_utf8(bad), std::range_error) << bad;
}
