/*
 * Checks the block, section and placeholder readers against exact expected results, mostly through
 * tables of input and outcome. One sample task text serves the block, section and placeholder
 * tests, and a helper turns its line feeds or those of short texts into CR LF pairs. Placeholder
 * collection is also compared with a regular expression on short random texts, and then run
 * without it on inputs of several megabytes.
 */
#include "templates/TaskFormat.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "utils/StringUtils.h"

namespace {

using namespace krkit::taskformat;
using Lines = std::vector<std::string>;

// A shortened task file in the shape the sample project uses.
const char* const kTask =
    "#!/usr/local/bin/kelvrun\n"
    "# [inputname] is filled by the engine\n"
    "autorun: true\n"
    "define: \n"
    "  func: B3LYP\n"
    "  bset: 6-31G(d)\n"
    "\n"
    "# geometry optimisation\n"
    "$opt\n"
    "    %source origin  # from the input geometry\n"
    "    %keywords \"opt freq [func]/[bset] [scrf] [DFT-D] out=wfn\"\n"
    "    %process        # goes into comd\n"
    "        scripts fchk \n"
    "        cp last_[inputname].xyz ../CDFT\n"
    "    %extrakeywords\n"
    "N.wfn\n"
    "# column-0 comment inside a block\n"
    "    # indented comment stays\n"
    "        end exkwd\n"
    "\n"
    "$CDFT\n"
    "    %source opt,N+1,N-1\n"
    "    %process\n"
    "        scripts plexfold\n"
    "    %extrakeywords\n"
    "        wfn=opt_[originname].fchk\n"
    "        [cdft]\n"
    "        %process\n"
    "            ow\n"
    "    end exkwd\n"
    "\n"
    "$orcatest\n"
    "    %keywords \"[func_orca] def2-svp [solvent_orca]\"\n"
    "    %extrakeywords\n"
    "%tddft\n"
    "  nroots 3\n"
    "end\n"
    "    end exkwd\n"
    "\n";

// Expects plain line feeds: a text that already has CR LF would get a second carriage return.
std::string toCrlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(TaskFormatTemplateBlocks, SampleShape) {
    // Inside $opt the column-0 line N.wfn stays while the column-0 comment goes, since only a
    // first byte of # or $ is treated specially. %tddft in $orcatest is ordinary content to this
    // reader, which does not look at sections.
    const auto blocks = parseTemplateBlocks(kTask);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks.at("opt"),
              "$opt\n"
              "    %source origin  # from the input geometry\n"
              "    %keywords \"opt freq [func]/[bset] [scrf] [DFT-D] out=wfn\"\n"
              "    %process        # goes into comd\n"
              "        scripts fchk \n"
              "        cp last_[inputname].xyz ../CDFT\n"
              "    %extrakeywords\n"
              "N.wfn\n"
              "    # indented comment stays\n"
              "        end exkwd");
    EXPECT_EQ(blocks.at("orcatest"),
              "$orcatest\n"
              "    %keywords \"[func_orca] def2-svp [solvent_orca]\"\n"
              "    %extrakeywords\n"
              "%tddft\n"
              "  nroots 3\n"
              "end\n"
              "    end exkwd");
}

TEST(TaskFormatTemplateBlocks, HeaderForms) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"no header\n  $indented\n", {}},
        {"$opt  # first step\nx\n", {{"opt  # first step", "$opt  # first step\nx"}}},
        // An indented header is a content line of the block before it.
        {"$a\n  $b\n", {{"a", "$a\n  $b"}}},
        // A later block of the same name wins.
        {"$opt\n1\n$opt\n2\n", {{"opt", "$opt\n2"}}},
        // "$" alone ends the block before it and drops its own lines.
        {"$a\n1\n$\n2\n$b\n3", {{"a", "$a\n1"}, {"b", "$b\n3"}}},
        {"$ \t\nlost\n", {}},
        // Quoted headers are not unquoted here.
        {"$\"q\"\n", {{"\"q\"", "$\"q\""}}},
        {"$ spaced \n", {{"spaced", "$ spaced "}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTemplateBlocks(c.text), c.expected) << c.text;
}

TEST(TaskFormatTemplateBlocks, CrlfKeepsCarriageReturns) {
    const auto blocks = parseTemplateBlocks(toCrlf("$opt\n    %process\n\n        pwd\n\n$b\n"));
    ASSERT_EQ(blocks.size(), 2u);
    // The carriage return makes a blank line one byte long, so it is not dropped and the text ends
    // in \r\n\r. The map key opt has none, because names are stripped and block texts are not.
    EXPECT_EQ(blocks.at("opt"), "$opt\r\n    %process\r\n\r\n        pwd\r\n\r");
    EXPECT_EQ(blocks.at("b"), "$b\r");
}

TEST(TaskFormatMergerBlocks, FileOrderDuplicatesAndStripping) {
    struct Case {
        std::string text;
        Lines expected;
    };
    // Unlike in the map, both $opt blocks survive and $ alone opens a block. Stripping reaches
    // only the ends of the whole text: $a keeps its two blanks before the line feed, while the
    // last x loses those behind it.
    const std::vector<Case> cases = {
        {"", {}},
        {"# only\nnothing\n", {}},
        {"$opt\n1\n$opt\n2\n", {"$opt\n1", "$opt\n2"}},
        {"$a\n1\n$\n2\n", {"$a\n1", "$\n2"}},
        {"pre\n$a\n  $b\n# c\n    # d\n", {"$a\n  $b\n    # d"}},
        {"$a  \n  x  \n\n", {"$a  \n  x"}},
        // CR LF: carriage returns stay inside, the block's tail is stripped.
        {toCrlf("$opt\n  a\n\n  b\n\n\n$n\n"), {"$opt\r\n  a\r\n\r\n  b", "$n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseMergerBlocks(c.text), c.expected) << c.text;

    const Lines sample = parseMergerBlocks(kTask);
    ASSERT_EQ(sample.size(), 3u);
    EXPECT_EQ(sample[0].substr(0, 5), "$opt\n");
    EXPECT_EQ(sample[1].substr(0, 6), "$CDFT\n");
    // Thirteen bytes are four spaces and end exkwd: the indent of the last line is kept and
    // nothing follows it.
    EXPECT_EQ(sample[2].substr(sample[2].size() - 13), "    end exkwd");
}

TEST(TaskFormatSections, HeaderTestAndKey) {
    struct Case {
        std::string line;
        bool header;
        std::string key;
    };
    // The key is defined for ordinary lines too, as in $opt or x, so on its own it does not tell
    // whether a line is a header.
    const std::vector<Case> cases = {
        {"    %source origin  # c", true, "%source"},
        {"%process", true, "%process"},
        {"        %process\r", true, "%process"},
        {"    %control \r", true, "%control"},
        // A tab ends the key as a space does.
        {"    %mod\tx y", true, "%mod"},
        {"\t%process\t# steps", true, "%process"},
        {"%keywords\t \"opt\"", true, "%keywords"},
        {"", false, ""},
        {"   \r", false, ""},
        {"$opt", false, "$opt"},
        {"  x %y", false, "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSectionHeader(c.line), c.header) << c.line;
        EXPECT_EQ(sectionKey(c.line), c.key) << c.line;
    }
}

TEST(TaskFormatSections, RangesAndElements) {
    // Indices into cdft: 0 is the $CDFT line, 1 %source, 2 %process, 4 %extrakeywords and 7 the
    // %process inside its content. That gives the ranges 2 to 4 and 4 to 7 below.
    const Lines cdft = StringUtils::split(parseMergerBlocks(kTask)[1], '\n');
    std::size_t start = 0, end = 0;

    // The real %process header comes first; %extrakeywords ends at the
    // indented "%process" content line.
    ASSERT_TRUE(findSectionRange(cdft, "%process", start, end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(getSectionElements(cdft, start, end), (Lines{"scripts plexfold"}));
    ASSERT_TRUE(findSectionRange(cdft, "%extrakeywords", start, end));
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(end, 7u);
    EXPECT_EQ(getSectionElements(cdft, start, end),
              (Lines{"wfn=opt_[originname].fchk", "[cdft]"}));

    // start and end still hold 4 and 7 here, so the checks show that a failed search overwrites
    // both with npos.
    EXPECT_FALSE(findSectionRange(cdft, "%keywords", start, end));
    EXPECT_EQ(start, npos);
    EXPECT_EQ(end, npos);
    EXPECT_FALSE(findSectionRange(cdft, "%proc", start, end));
    EXPECT_TRUE(getSectionElements(cdft, npos, npos).empty());

    // Last section runs to the end; blank and CR-only lines are no elements.
    const Lines block = {"$a", "    %process", "        x\r", "\r", "", "   y  "};
    ASSERT_TRUE(findSectionRange(block, "%process", start, end));
    EXPECT_EQ(end, block.size());
    EXPECT_EQ(getSectionElements(block, start, end), (Lines{"x", "y"}));
    // Bounds at their limits: 1 to 2 has no line between, 6 is one past the last index, and 100 is
    // cut to the number of lines.
    EXPECT_TRUE(getSectionElements(block, 1, 2).empty());
    EXPECT_TRUE(getSectionElements(block, 6, 9).empty());
    EXPECT_EQ(getSectionElements(block, 1, 100), (Lines{"x", "y"}));
}

TEST(TaskFormatVariables, SampleAndRules) {
    // Upper case sorts before lower case by byte value, hence DFT-D first. [inputname] and
    // [originname] occur in the sample but are reserved, so they are not in the list.
    EXPECT_EQ(extractVariables(kTask),
              (Lines{"DFT-D", "bset", "cdft", "func", "func_orca", "scrf", "solvent_orca"}));
    struct Case {
        std::string text;
        Lines expected;
    };
    // In [[x]] and [a[b]c] the name runs from the first [ to the first ], so the inner [ becomes
    // part of it. In []x] the pair gives no name and no other [ is left to start one. Bytes above
    // ASCII sort last, as strings compare bytes as unsigned.
    const std::vector<Case> cases = {
        {"", {}},
        {"[ a ]", {"a"}},
        {"[]", {}},
        {"[[x]]", {"[x"}},
        {"[ func ] [func] [Func]", {"Func", "func"}},
        {"[ inputname ] [taskname][rootname][originname][inputnamex]", {"inputnamex"}},
        {"[   ]", {}},
        {"[a\n b\n]", {"a\n b"}},
        {"open [ never closed", {}},
        {"[]x]", {}},
        {"[a[b]c]", {"a[b"}},
        {"[\xC3\xA9]", {"\xC3\xA9"}},
        {"[b][a][B][\xC3\xA9]", {"B", "a", "b", "\xC3\xA9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(extractVariables(c.text), c.expected) << c.text;
}

// The expression the collection is defined by, on small inputs only.
Lines regexReference(const std::string& text) {
    static const std::regex re("\\[([^\\]]+)\\]");
    std::set<std::string> names;
    // Each step resumes after the whole match, closing bracket included, which the scanner has to
    // do as well.
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
        const std::string name = StringUtils::strip((*it)[1].str());
        if (!name.empty() && !isReservedPlaceholder(name)) names.insert(name);
    }
    return Lines(names.begin(), names.end());
}

TEST(TaskFormatVariables, AgreesWithRegexOnRandomText) {
    std::mt19937 rng(2024);
    // Two of the eight characters are brackets, so matches and near misses are frequent. Reserved
    // names have to come from words, as the letters a and b cannot spell them.
    const std::string alphabet = "[]ab \n\r\t";
    const std::vector<std::string> words = {"inputname", "taskname", " x ", "[", "]"};
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        const int len = static_cast<int>(rng() % 24);
        for (int k = 0; k < len; ++k) {
            if (rng() % 6 == 0) {
                text += words[rng() % words.size()];
            } else {
                text += alphabet[rng() % alphabet.size()];
            }
        }
        ASSERT_EQ(extractVariables(text), regexReference(text)) << "text: '" << text << "'";
    }
}

TEST(TaskFormatVariables, HugeInputs) {
    // A bracket spanning 100 kB, then 10 MB after an unclosed "[".
    std::string text = "[" + std::string(100000, 'x') + "]";
    text += " [func] [";
    text += std::string(10 * 1024 * 1024, 'y');
    text += "[[[";
    // The [ before the long run of y and the three behind it have no ] after them and give
    // nothing. Two names remain, func sorting before the run of x.
    const Lines vars = extractVariables(text);
    ASSERT_EQ(vars.size(), 2u);
    EXPECT_EQ(vars[0], "func");
    EXPECT_EQ(vars[1].size(), 100000u);

    std::string manyOpen(5 * 1024 * 1024, '[');
    manyOpen += "]";
    // The first [ reaches to the single ] at the end, so the name is all the other opening
    // brackets, one fewer than were written.
    EXPECT_EQ(extractVariables(manyOpen), (Lines{std::string(5 * 1024 * 1024 - 1, '[')}));

    std::string blocks;
    for (int i = 0; i < 20000; ++i) blocks += "$b" + std::to_string(i % 100) + "\n    %process\n        x\n";
    // i % 100 gives 100 names over 20000 blocks: the map keeps the last block of each name, the
    // list keeps them all.
    EXPECT_EQ(parseTemplateBlocks(blocks).size(), 100u);
    EXPECT_EQ(parseMergerBlocks(blocks).size(), 20000u);
}

}  // namespace
