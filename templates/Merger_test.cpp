// Task-block merger: block grouping, variants, section merging, the
// supersequence, and the -m entry point against a real template directory.
#include "templates/Templates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "utils/Platform.h"
#include "utils/StringUtils.h"

namespace fs = std::filesystem;
using krkit::TaskBlockMerger;
using Lines = std::vector<std::string>;

namespace {

// The table walk exactly as written down: full (n+1) x (m+1) table.
Lines referenceScs(const Lines& a, const Lines& b) {
    const std::size_t n = a.size(), m = b.size();
    // L[i][j] is the length of the shortest list that holds the first i lines of a and the first j
    // lines of b, each in order. Row and column 0 stand for an empty prefix.
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) L[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) L[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            // Equal lines are written once, so the diagonal cell grows by one; otherwise one line
            // is added to the shorter neighbour. For {x, y} and {x, z}: L[1][1] = 1, L[1][2] =
            // L[2][1] = 2, and L[2][2] = 2 + 1 = 3.
            L[i][j] = a[i - 1] == b[j - 1] ? L[i - 1][j - 1] + 1
                                           : std::min(L[i - 1][j], L[i][j - 1]) + 1;
        }
    }
    Lines out;
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
        if (a[i - 1] == b[j - 1]) {
            out.push_back(a[i - 1]);
            --i;
            --j;
        } else if (L[i - 1][j] < L[i][j - 1]) {
            // Strictly shorter only: on a tie the line of b is collected first, and as the output
            // is reversed at the end it lands after the line of a. {y} and {z} tie at 1 and give
            // y, z.
            out.push_back(a[--i]);
        } else {
            out.push_back(b[--j]);
        }
    }
    while (i > 0) out.push_back(a[--i]);
    while (j > 0) out.push_back(b[--j]);
    return Lines(out.rbegin(), out.rend());
}

}  // namespace

// {p, q} and {q, p} show the tie rule: both neighbours of the last cell are 2, so the last p of b
// is taken, then the shared q, then the p of a. The equally short q, p, q would fail.
TEST(MergeSequences, Examples) {
    const struct {
        Lines a, b, want;
    } cases[] = {
        {{"x", "y"}, {"x", "z"}, {"x", "y", "z"}},
        {{"y"}, {"z"}, {"y", "z"}},
        {{"p", "q"}, {"q", "p"}, {"p", "q", "p"}},
        {{"x", "x"}, {"x"}, {"x", "x"}},
        {{}, {"z"}, {"z"}},
        {{"z"}, {}, {"z"}},
        {{}, {}, {}},
        {{"cp a .", "run"}, {"cp b .", "run"}, {"cp a .", "cp b .", "run"}},
        {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskBlockMerger::mergeSequences(c.a, c.b), c.want);
    }
}

// The prefix/suffix trimming and the banded walk must give exactly the
// table walk's result, tie choices included.
TEST(MergeSequences, MatchesTheFullTableWalk) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        // One to four different letters over at most 39 lines make repeated lines and ties
        // frequent. A length of 0 can come up too.
        const std::size_t alphabet = 1 + rng() % 4;
        const std::size_t n = rng() % 40, m = rng() % 40;
        Lines a, b;
        for (std::size_t k = 0; k < n; ++k) a.push_back(std::string(1, char('a' + rng() % alphabet)));
        for (std::size_t k = 0; k < m; ++k) b.push_back(std::string(1, char('a' + rng() % alphabet)));
        if (round % 3 == 0) {  // shared ends
            a.insert(a.begin(), {"s", "t"});
            b.insert(b.begin(), {"s", "t"});
            a.push_back("e");
            b.push_back("e");
        }
        ASSERT_EQ(TaskBlockMerger::mergeSequences(a, b), referenceScs(a, b))
            << "round " << round;
    }
}

TEST(MergeSequences, LargeInputStaysCorrect) {
    // 3000 x 3000 lines with few shared lines: a full int table would be
    // 36 MB; the result must still hold both orders and be shortest.
    std::mt19937 rng(7);
    Lines a, b;
    for (int k = 0; k < 3000; ++k) a.push_back("a" + std::to_string(rng() % 50));
    for (int k = 0; k < 3000; ++k) b.push_back("a" + std::to_string(rng() % 50));
    const Lines got = TaskBlockMerger::mergeSequences(a, b);
    EXPECT_EQ(got, referenceScs(a, b));
}

// The source is expected from the %sourcefile line, which stands before the bare %source and
// %source origin: what counts is how the line begins, not its whole key. Keywords keep their
// quotes and lose the blanks around them.
TEST(MergerSections, ExtractAndCompare) {
    const Lines a = {"$opt", "    %sourcefile x", "    %source", "    %source origin  # from the input",
                     "    %keywords \"opt [func]\"  "};
    EXPECT_EQ(TaskBlockMerger::extractSource(a), "x");
    EXPECT_EQ(TaskBlockMerger::extractKeywords(a), "\"opt [func]\"");
    const Lines b = {"$opt", "    %source origin", "    %keywords \"opt [func]\""};
    const Lines c = {"$opt", "    %source origin  # from the input", "    %keywords \"opt [func]\""};
    // A trailing comment is part of the value, so these two sources differ although the keywords
    // agree.
    EXPECT_FALSE(TaskBlockMerger::canMergeBlocks(b, c));
    // Neither block has a source or keywords, which counts as equal. The names $x and $y play no
    // part: grouping by name is up to the caller.
    EXPECT_TRUE(TaskBlockMerger::canMergeBlocks({"$x"}, {"$y", "    %mod"}));
}

TEST(MergerSections, TabSeparatesValuesAsABlankDoes) {
    const Lines tabs = {"$opt", "\t%source\torigin", "\t%keywords\t\"opt [func]\"\t"};
    EXPECT_EQ(TaskBlockMerger::extractSource(tabs), "origin");
    EXPECT_EQ(TaskBlockMerger::extractKeywords(tabs), "\"opt [func]\"");
    const Lines blanks = {"$opt", "    %source origin", "    %keywords \"opt [func]\""};
    EXPECT_TRUE(TaskBlockMerger::canMergeBlocks(tabs, blanks));
    const Lines freq = {"$opt", "\t%source\torigin", "\t%keywords\t\"freq [func]\""};
    EXPECT_FALSE(TaskBlockMerger::canMergeBlocks(tabs, freq));
}

TEST(MergeBlocks, TabIndentedTemplatesMergeAsBlankOnes) {
    // Two calculations of one block name stay two variants; the same pair
    // merges each with its own blank-indented copy, %process tab-indented too.
    const std::string opt = "$opt\n\t%source\torigin\n\t%keywords\t\"opt\"\n\t%process\n\t\trun a\n";
    const std::string freq = "$opt\n\t%source\torigin\n\t%keywords\t\"freq\"\n\t%process\n\t\trun b\n";
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({opt, freq}),
              "$opt\n\t%source\torigin\n\t%keywords\t\"opt\"\n\t%process\n\t\trun a\n\n"
              "$opt_2\n\t%source\torigin\n\t%keywords\t\"freq\"\n\t%process\n\t\trun b\n");
    const std::string optBlanks =
        "$opt\n    %source origin\n    %keywords \"opt\"\n    %process\n        run c\n";
    // The merged block keeps the header lines of the first text, tabs included, but %process
    // elements are written anew with eight spaces. run a and run c tie, so the first text's line
    // comes first.
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({opt, optBlanks}),
              "$opt\n\t%source\torigin\n\t%keywords\t\"opt\"\n\t%process\n        run a\n"
              "        run c\n");
}

TEST(MergerSections, ReplaceSection) {
    Lines l = {"$opt", "    %process", "  a", "", "    %mod", "  m"};
    TaskBlockMerger::replaceSection(l, 1, 4, "    %process\r", {"a", "b"});
    EXPECT_EQ(l, (Lines{"$opt", "    %process\r", "        a", "        b", "    %mod", "  m"}));
    // Other sections keep their elements as given; bad ranges append.
    TaskBlockMerger::replaceSection(l, TaskBlockMerger::npos, TaskBlockMerger::npos,
                                    "    %mod x", {"k"});
    EXPECT_EQ(l.back(), "k");
    EXPECT_EQ(l[l.size() - 2], "    %mod x");
    Lines l2 = {"$a", "    %process"};
    TaskBlockMerger::replaceSection(l2, 1, 5, "    %preprocess", {"z"});
    EXPECT_EQ(l2, (Lines{"$a", "    %process", "    %preprocess", "        z"}));
}

TEST(MergerSections, SplitAndJoin) {
    EXPECT_EQ(TaskBlockMerger::splitString("", ","), Lines{""});
    EXPECT_EQ(TaskBlockMerger::splitString("a,,b,", ","), (Lines{"a", "", "b", ""}));
    EXPECT_EQ(TaskBlockMerger::splitString("a::b", "::"), (Lines{"a", "b"}));
    EXPECT_EQ(TaskBlockMerger::joinStrings({"a", "b"}, "\n"), "a\nb");
    EXPECT_EQ(TaskBlockMerger::joinStrings({}, "\n"), "");
}

// Sections that a already has win whole, so totcore stays 4. Those it lacks come from b: the first
// %mod is copied with its own indent but without its blank line, the second %mod is left out, and
// %process lines are stripped, indented by eight and dropped when blank.
TEST(MergeTwoBlocks, MissingSectionsAppendedAndOwnSectionsKept) {
    const Lines a = {"$opt", "    %source origin", "    %control", "        totcore 4"};
    const Lines b = {"$opt", "    %source origin", "    %control", "        totcore 8",
                     "    %mod", "  spin add 1", "", "    %process", "    run  ", "\r",
                     "    %mod", "  later"};
    EXPECT_EQ(TaskBlockMerger::mergeTwoBlocks(a, b),
              (Lines{"$opt", "    %source origin", "    %control", "        totcore 4", "    %mod",
                     "  spin add 1", "    %process", "        run"}));
}

// With no %process in b there is nothing to merge, so the lines of a stay byte for byte.
// %preprocess is in both and is rebuilt: p and q tie, and the p of a comes first.
TEST(MergeTwoBlocks, OnlyAHasProcessKeepsItsLines) {
    const Lines a = {"$opt", "    %process", "  x  ", "", "    %preprocess", "p"};
    const Lines b = {"$opt", "    %preprocess", "q"};
    EXPECT_EQ(TaskBlockMerger::mergeTwoBlocks(a, b),
              (Lines{"$opt", "    %process", "  x  ", "", "    %preprocess", "        p",
                     "        q"}));
}

// The shared scripts fchk appears once, then pwd and echo done follow in template order. %mod
// exists in t2 alone and is appended to $opt; $freq forms a group of its own.
TEST(MergeBlocks, WorkedExample) {
    const std::string t1 =
        "$opt\n    %source origin\n    %keywords 'opt [func]'\n    %process\n"
        "        scripts fchk\n        pwd\n";
    const std::string t2 =
        "$opt\n    %source origin\n    %keywords 'opt [func]'\n    %process\n"
        "        scripts fchk\n        echo done\n    %mod\n        spin add 1\n"
        "$freq\n    %source opt\n    %keywords \"freq [func]\"\n";
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t1, t2}),
              "$opt\n    %source origin\n    %keywords 'opt [func]'\n    %process\n"
              "        scripts fchk\n        pwd\n        echo done\n    %mod\n        spin add 1\n"
              "\n$freq\n    %source opt\n    %keywords \"freq [func]\"\n");
}

TEST(MergeBlocks, PreambleDroppedAndSameTemplateTwice) {
    const std::string t =
        "#!/usr/bin/kelvrun\nautorun: true\ndefine:\n  func: B3LYP\n\n# title\n"
        "$opt\n    %source origin\n    %process\n      a\n\n        b\n# note\n    # kept\n";
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t}),
              "$opt\n    %source origin\n    %process\n      a\n        b\n    # kept\n");
    // Merging a block with itself adds no lines, but %process is still rebuilt, so a, b and the
    // kept comment all move to an indent of eight. Unmerged, as above, they keep the indent they
    // were written with.
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t, t}),
              "$opt\n    %source origin\n    %process\n        a\n        b\n        # kept\n");
}

// The name is the whole stripped rest of the header, comment included, so the number lands behind
// the comment. Numbers count variants, not templates, which is why the fourth template gets _3.
TEST(MergeBlocks, VariantsGetNumberedHeaders) {
    const std::string t1 = "$opt  # first step\n    %keywords \"a\"\n";
    const std::string t2 = "$opt  # first step\n    %keywords \"b\"\n    %process\n        x\n";
    const std::string t3 = "$opt  # first step\n    %keywords \"a\"\n    %mod\n        m\n";
    const std::string t4 = "$opt  # first step\n    %keywords \"c\"\n";
    // First and third merge; the second and fourth stay apart.
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t1, t2, t3, t4}),
              "$opt  # first step\n    %keywords \"a\"\n    %mod\n        m\n\n"
              "$opt  # first step_2\n    %keywords \"b\"\n    %process\n        x\n\n"
              "$opt  # first step_3\n    %keywords \"c\"\n");
}

// The second $a has other keywords and becomes a variant. It is written right after the first one,
// ahead of $b, although it was read last.
TEST(MergeBlocks, NameOrderIsFirstAppearance) {
    const std::string t1 = "$a\n    %keywords 1\n$b\n";
    const std::string t2 = "$c\n$a\n    %keywords 2\n";
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t1, t2}),
              "$a\n    %keywords 1\n\n$a_2\n    %keywords 2\n\n$b\n\n$c\n");
}

TEST(MergeBlocks, CrLfTemplatesMixLineEnds) {
    const std::string t =
        "$opt\r\n    %source origin\r\n\r\n    %process\r\n        run\r\n    %mod\r\n"
        "        spin\r\n";
    const std::string t2 = "$opt\r\n    %source other\r\n";
    // With two variants the headers are rebuilt from the stripped name and lose their carriage
    // return, while inner lines keep theirs. A line holding just a carriage return is not empty
    // and stays; spin loses its own because the block is stripped as a whole.
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t, t2}),
              "$opt\n    %source origin\r\n\r\n    %process\r\n        run\r\n    %mod\r\n"
              "        spin\n\n$opt_2\n    %source other\n");
    // A single variant is left here, so its header stays as written, carriage return included. run
    // loses its own because %process elements are stripped on rebuilding.
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({t, t}),
              "$opt\r\n    %source origin\r\n\r\n    %process\r\n        run\n    %mod\r\n"
              "        spin\n");
}

TEST(MergeBlocks, NoBlocks) {
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({}), "");
    EXPECT_EQ(TaskBlockMerger::mergeBlocks({"", "define:\n  a: b\n"}), "");
}

namespace {

// The grouping as the rule reads: each entry tried against the variants of
// its name one by one, merged into the first that canMergeBlocks accepts.
std::string referenceMergeBlocks(const std::vector<std::string>& texts) {
    // The map sorts by name, so the order of first appearance has to be kept apart.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Lines>> variants;
    for (const std::string& text : texts) {
        for (const std::string& block : TaskBlockMerger::parseTaskBlocks(text)) {
            const Lines lines = StringUtils::split(block, '\n');
            if (lines.empty() || lines[0].empty() || lines[0][0] != '$') continue;
            const std::string name = StringUtils::strip(lines[0].substr(1));
            // This test must come before variants[name], which creates the entry and would make
            // each name look known.
            if (!variants.count(name)) order.push_back(name);
            std::vector<Lines>& list = variants[name];
            bool merged = false;
            for (Lines& v : list) {
                if (TaskBlockMerger::canMergeBlocks(v, lines)) {
                    // The variant is replaced by the merged block, so later entries are compared
                    // with the grown one. Stopping at the first match keeps an entry from being
                    // added twice.
                    v = TaskBlockMerger::mergeTwoBlocks(v, lines);
                    merged = true;
                    break;
                }
            }
            if (!merged) list.push_back(lines);
        }
    }
    Lines out;
    for (const std::string& name : order) {
        const std::vector<Lines>& list = variants[name];
        for (std::size_t k = 0; k < list.size(); ++k) {
            // A lone variant keeps its header line as written; with two or more, headers are
            // rebuilt from the stripped name, the first without a number and the next as _2.
            if (list.size() == 1) {
                out.push_back(list[k][0]);
            } else {
                out.push_back("$" + name + (k == 0 ? "" : "_" + std::to_string(k + 1)));
            }
            out.insert(out.end(), list[k].begin() + 1, list[k].end());
            // The empty line separates blocks, and as the last one joined it gives the text its
            // final line feed. With no blocks nothing is added and the result is empty.
            out.emplace_back();
        }
    }
    return TaskBlockMerger::joinStrings(out, "\n");
}

}  // namespace

// Small random templates whose blocks share names and differ in their
// %source / %keywords lines (also ones the value rule passes over, and
// %-lines inside %extrakeywords), so that merges and variants interleave.
TEST(MergeBlocks, MatchesThePlainGroupingOnRandomTemplates) {
    // The indented $opt is not at column 0, so it reads as content or, before a header, is
    // dropped. $ alone opens a block with an empty name, and $opt  # c is a name apart from $opt.
    const std::vector<std::string> headers = {"$opt", "$freq", "$opt  # c", " $opt", "$"};
    const std::vector<std::string> body = {
        "    %source origin", "    %source opt", "    %source origin  # c", "    %sourcefile origin",
        "    %source", "  %keywords 'opt [func]'", "  %keywords k2", "  %keywords",
        "\t%keywords k2\t", "    %process", "        run a", "        run b", "  run a  ", "",
        "   ", "    %preprocess", "        cp x .", "    %mod", "        spin 1",
        "    %extrakeywords", "        %source other", "        %keywords k3", "    %control",
        "        maxcore 10", "# comment", "    # kept", "preamble [func]"};
    std::mt19937 rng(4711);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> texts;
        for (unsigned t = 1 + rng() % 4; t > 0; --t) {
            const std::string end = rng() % 5 == 0 ? "\r\n" : "\n";
            std::string text = rng() % 3 == 0 ? "define:\n  func: x" + end : "";
            for (unsigned b = rng() % 6; b > 0; --b) {
                text += pick(headers) + end;
                for (unsigned k = rng() % 8; k > 0; --k) text += pick(body) + end;
            }
            texts.push_back(text);
        }
        ASSERT_EQ(TaskBlockMerger::mergeBlocks(texts), referenceMergeBlocks(texts))
            << "round " << round;
    }
}

// ---- mergeTemplates against a real directory ----

namespace {

// Gives each test a fresh directory with three templates. opt and opt2 both define $opt with the
// same source, and freq and opt2 lie in a subdirectory, so finding them by bare name needs a
// search below the top.
class MergeDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        base = fs::temp_directory_path() / ("krmerge." + std::to_string(rd()));
        fs::create_directories(base / "tpl" / "sub");
        put("tpl/opt.kr", "define:\n  func: x\n$opt\n    %source origin\n    %process\n        a\n");
        put("tpl/sub/freq.kr", "$freq\n    %source opt\n");
        put("tpl/sub/opt2.kr", "$opt\n    %source origin\n    %process\n        b\n");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    void put(const std::string& rel, const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the content is written
        // out before the merger reads it. Binary mode keeps line ends as given.
        std::ofstream(base / rel, std::ios::binary) << content;
    }
    std::string read(const std::string& rel) {
        // A file that cannot be opened reads as an empty string, so a test that expects an empty
        // file has to check that it exists as well.
        std::ifstream in(base / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string path(const std::string& rel) { return Platform::fromFsPath(base / rel); }
    fs::path base;
};

}  // namespace

TEST_F(MergeDir, WritesFileAndReports) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // opt2 comes after freq in the list but merges into the $opt block, so $opt stays first and
    // gains the line b.
    krkit::mergeTemplates({"opt", "freq", "opt2"}, path("out.kr"), path("tpl"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "任务文件已生成: " + path("out.kr") + "\n");
    EXPECT_EQ(read("out.kr"),
              "$opt\n    %source origin\n    %process\n        a\n        b\n\n"
              "$freq\n    %source opt\n");
}

TEST_F(MergeDir, StandardOutput) {
    testing::internal::CaptureStdout();
    // The name - sends the text to standard output, with one more line feed after the merged
    // text's own and without the success message.
    krkit::mergeTemplates({"freq"}, "-", path("tpl"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "$freq\n    %source opt\n\n");
    EXPECT_FALSE(fs::exists(base / "-"));
}

TEST_F(MergeDir, MissingNameWritesNothing) {
    put("out.kr", "old");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // One unknown name stops the whole run, though opt and freq exist. The old content must
    // survive, so the output may not be opened before the names are resolved.
    krkit::mergeTemplates({"opt", "nope", "freq"}, path("out.kr"), path("tpl"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "错误: 未找到模板 'nope'\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read("out.kr"), "old");
}

TEST_F(MergeDir, UnwritableOutput) {
    testing::internal::CaptureStderr();
    const std::string out = path("no/such/dir/out.kr");
    krkit::mergeTemplates({"opt"}, out, path("tpl"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "错误: 无法写入输出文件 " + out + "\n");
}

// A template without $ blocks still counts as found: an empty file is written and success is
// reported.
TEST_F(MergeDir, EmptyTemplateGivesEmptyFile) {
    put("tpl/empty.kr", "# nothing\n");
    testing::internal::CaptureStdout();
    krkit::mergeTemplates({"empty"}, path("out.kr"), path("tpl"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "任务文件已生成: " + path("out.kr") + "\n");
    EXPECT_TRUE(fs::exists(base / "out.kr"));
    EXPECT_EQ(read("out.kr"), "");
}
