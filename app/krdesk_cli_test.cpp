/*
 * Pins down how command-line words become options, messages and exit statuses by passing argument
 * vectors straight to the parsers. Accepted forms are checked field by field after an ASSERT_TRUE
 * on ok, while refusals run through tables of words and expected results. Messages are compared as
 * whole strings, so a new wording in a parser has to be repeated here. The -d callback is a
 * recorder, so no template library is loaded. The last test checks the shape of the usage texts
 * and the insertion of the program name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/krdesk.h"

namespace {

using Args = std::vector<std::string>;

// Puts the program and a .projkr path in front, because parseProjkrArgs starts reading at index 2.
// The tests then list just the words under test.
Args projkr(const Args& rest) {
    Args a{"krdesk", "p.projkr"};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

TEST(KrdeskArgs, ProjkrFlagsAreExactlySeven) {
    for (const char* w : {"-n", "--name", "--exec", "--collect", "--dry-run", "-h", "--help"})
        EXPECT_TRUE(krkit::isProjkrFlag(w)) << w;
    // Near misses: other case, a shortened option, a missing dash and a trailing blank. -d and -o
    // are options of -m and must not end a value list of the .projkr form.
    for (const char* w : {"", "-N", "--Name", "-d", "--dry", "n", "--exec ", "-o"})
        EXPECT_FALSE(krkit::isProjkrFlag(w)) << w;
}

TEST(KrdeskArgs, JoinTokens) {
    EXPECT_EQ(krkit::joinTokens({}, " "), "");
    EXPECT_EQ(krkit::joinTokens({"a"}, ", "), "a");
    // The empty middle element adds no text but keeps both separators, hence four dashes.
    EXPECT_EQ(krkit::joinTokens({"a", "", "b"}, "--"), "a----b");
}

TEST(KrdeskArgs, ProjkrPathArgument) {
    EXPECT_TRUE(krkit::isProjkrPathArgument("p.projkr"));
    // The suffix may be the whole word.
    EXPECT_TRUE(krkit::isProjkrPathArgument(".projkr"));
    EXPECT_TRUE(krkit::isProjkrPathArgument("dir/项目.projkr"));
    EXPECT_FALSE(krkit::isProjkrPathArgument(""));
    // The ending fits, but the leading dash rules it out.
    EXPECT_FALSE(krkit::isProjkrPathArgument("-x.projkr"));
    EXPECT_FALSE(krkit::isProjkrPathArgument("p.PROJKR"));
    EXPECT_FALSE(krkit::isProjkrPathArgument("p.projkr "));
    // One character shorter than the suffix, so the length test in endsWith decides.
    EXPECT_FALSE(krkit::isProjkrPathArgument("projkr"));
}

TEST(KrdeskArgs, ProjkrAcceptedForms) {
    // A path with no further words is a complete command, and the options keep their defaults.
    auto r = krkit::parseProjkrArgs({"krdesk", "a/b.projkr"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.projkrPath, "a/b.projkr");
    EXPECT_EQ(r.options.taskName, "");
    EXPECT_EQ(r.options.execCommand, "");
    EXPECT_TRUE(r.options.collectGlobs.empty());
    EXPECT_FALSE(r.options.dryRun);

    // The value of -n is taken whatever it is; a later -n wins.
    r = krkit::parseProjkrArgs(projkr({"-n", "-h"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.taskName, "-h");
    r = krkit::parseProjkrArgs(projkr({"-n", "a", "--name", "b"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.taskName, "b");

    // --exec gathers words up to the next option word; the first is always taken.
    r = krkit::parseProjkrArgs(projkr({"--exec", "cat", "opt*.log", "--dry-run", "-n", "opt"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.execCommand, "cat opt*.log");
    EXPECT_TRUE(r.options.dryRun);
    EXPECT_EQ(r.options.taskName, "opt");
    r = krkit::parseProjkrArgs(projkr({"--exec", "-h"}));  // a value, not a help word
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.execCommand, "-h");
    // The option word is taken as the value of --exec, so it does not set a task name and needs no
    // value of its own.
    r = krkit::parseProjkrArgs(projkr({"--exec", "-n"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.execCommand, "-n");
    EXPECT_EQ(r.options.taskName, "");
    // The first list gathers "a b c", then the second --exec replaces it.
    r = krkit::parseProjkrArgs(projkr({"--exec", "a b", "c", "--exec", "second"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.execCommand, "second");
    // A value word that is not an option word of this form stays in the command.
    r = krkit::parseProjkrArgs(projkr({"--exec", "ls", "-l", "-o"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.execCommand, "ls -l -o");

    // --collect splits on blanks, trims, drops empty pieces and appends.
    r = krkit::parseProjkrArgs(
        projkr({"--collect", "soc*.png  plot/*.png", "--collect", " *.txt\t", "-n", "soc"}));
    ASSERT_TRUE(r.ok);
    // The double blank in the first value leaves an empty piece that is dropped, and the blank and
    // tab around *.txt are trimmed. Both options add to one list in order.
    EXPECT_EQ(r.options.collectGlobs, (Args{"soc*.png", "plot/*.png", "*.txt"}));
    EXPECT_EQ(r.options.taskName, "soc");
    // The empty word is the value that is always taken. The joined text is " a b", and its empty
    // first piece is dropped.
    r = krkit::parseProjkrArgs(projkr({"--collect", "", "a", "b"}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.collectGlobs, (Args{"a", "b"}));
}

TEST(KrdeskArgs, ProjkrFailures) {
    struct Case {
        Args rest;
        std::string error;
        int status;
    };
    // Status and message are set independently. In the row "-n --help --exec", --help becomes the
    // task name and --exec lacks a value, yet the final scan finds the help word and gives status
    // 0.
    const std::vector<Case> cases = {
        {{"-n"}, "错误: -n/--name 需要一个参数", 1},
        {{"-n", "opt", "--exec"}, "错误: --exec 需要一个参数", 1},
        {{"--collect"}, "错误: --collect 需要一个参数", 1},
        {{"-x"}, "未知参数: -x", 1},
        {{"-n", "opt", "extra"}, "未知参数: extra", 1},
        {{"-h"}, "", 0},
        {{"--help", "-n"}, "", 0},
        {{"-n", "opt", "--help"}, "", 0},
        // A help word decides the status even where it is never read...
        {{"bogus", "-h"}, "未知参数: bogus", 0},
        // ...or was taken as a value.
        {{"-n", "-h", "bogus"}, "未知参数: bogus", 0},
        {{"-n", "--help", "--exec"}, "错误: --exec 需要一个参数", 0},
        {{"-N", "opt"}, "未知参数: -N", 1},
        {{""}, "未知参数: ", 1},
    };
    for (const Case& c : cases) {
        const auto r = krkit::parseProjkrArgs(projkr(c.rest));
        // The joined words identify the failing row, since the expectations share one loop.
        EXPECT_FALSE(r.ok) << krkit::joinTokens(c.rest, " ");
        EXPECT_EQ(r.error, c.error) << krkit::joinTokens(c.rest, " ");
        EXPECT_EQ(r.failStatus, c.status) << krkit::joinTokens(c.rest, " ");
    }
}

TEST(KrdeskArgs, MergeArguments) {
    // The unknown option is skipped without an error and takes no value, so freq after it is still
    // a name. The repeated opt is kept.
    auto r = krkit::parseMergeArgs({"krdesk", "-m", "opt", "--bogus", "freq", "opt"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.names, (Args{"opt", "freq", "opt"}));
    EXPECT_EQ(r.outputName, "merged_task.kr");
    EXPECT_FALSE(r.dirGiven);

    // "-x.kr" is accepted as a value despite its dash and is then replaced by "b.kr". The empty
    // last word counts as a name.
    r = krkit::parseMergeArgs({"krdesk", "-m", "-o", "-x.kr", "a", "--output", "b.kr", ""});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.outputName, "b.kr");
    EXPECT_EQ(r.names, (Args{"a", ""}));

    std::vector<std::string> seen;
    // The recorder shows that the callback runs for both directories in order, while templateDir
    // keeps the last one.
    r = krkit::parseMergeArgs({"krdesk", "-m", "-d", "one", "x", "--dir", "two"},
                              [&seen](const std::string& d) { seen.push_back(d); });
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.dirGiven);
    EXPECT_EQ(r.templateDir, "two");
    EXPECT_EQ(seen, (Args{"one", "two"}));
    EXPECT_EQ(r.names, (Args{"x"}));

    struct Case {
        Args args;
        std::string error;
    };
    // In the third row out.kr is used up by -o, so no name is left. In the last two rows a name is
    // present, but the missing value ends the parse first.
    const std::vector<Case> failures = {
        {{"krdesk", "-m"}, "错误: 请指定要合并的模板名称"},
        {{"krdesk", "-m", "-x", "-y"}, "错误: 请指定要合并的模板名称"},
        {{"krdesk", "-m", "-o", "out.kr"}, "错误: 请指定要合并的模板名称"},
        {{"krdesk", "-m", "opt", "-o"}, "错误: -o/--output 需要一个参数"},
        {{"krdesk", "--merge", "opt", "--dir"}, "错误: -d/--dir 需要一个参数"},
    };
    for (const Case& c : failures) {
        const auto f = krkit::parseMergeArgs(c.args);
        EXPECT_FALSE(f.ok) << krkit::joinTokens(c.args, " ");
        EXPECT_EQ(f.error, c.error) << krkit::joinTokens(c.args, " ");
    }
}

TEST(KrdeskArgs, VariableArguments) {
    auto r = krkit::parseVariableArgs({"krdesk", "-v", "task.kr", "tmpl"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.taskFile, "task.kr");
    EXPECT_EQ(r.templateName, "tmpl");
    // The reverse order works as well, and ".kr" alone is enough to fill the file slot.
    r = krkit::parseVariableArgs({"krdesk", "--variable", "tmpl", ".kr"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.taskFile, ".kr");
    EXPECT_EQ(r.templateName, "tmpl");
    // An empty word fills no slot.
    r = krkit::parseVariableArgs({"krdesk", "-v", "", "a.kr", "t"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.templateName, "t");

    struct Case {
        Args rest;
        std::string error;
    };
    // The ending is case-sensitive, so "a.KR" and "t" compete for the template slot and the
    // message is about two template names, not a missing file. Rows with an empty word show that
    // it passes the count but does not satisfy either slot.
    const std::vector<Case> failures = {
        {{}, "错误: -v/--variable 需要两个参数：一个 .kr 文件和一个变量模板名"},
        {{"a.kr"}, "错误: -v/--variable 需要两个参数：一个 .kr 文件和一个变量模板名"},
        {{"a.kr", "-t"}, "错误: -v/--variable 的参数不能是选项"},
        {{"a.kr", "t", "--x"}, "错误: -v/--variable 的参数不能是选项"},
        {{"a.kr", "b.kr"}, "错误: 只能指定一个 .kr 文件"},
        {{"a.kr", "t", "u"}, "错误: 只能指定一个变量模板名"},
        {{"a.KR", "t"}, "错误: 只能指定一个变量模板名"},
        {{"t", "u.Kr"}, "错误: 只能指定一个变量模板名"},
        {{"", "t"}, "错误: 未找到 .kr 文件"},
        {{"t", ""}, "错误: 只能指定一个变量模板名"},
        {{"a.kr", ""}, "错误: 未找到变量模板名"},
        {{"a.kr", "", "-x"}, "错误: -v/--variable 的参数不能是选项"},
    };
    for (const Case& c : failures) {
        // Program and option come first, so the first row has two words and the second three, both
        // below the required four.
        Args args{"krdesk", "-v"};
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        const auto f = krkit::parseVariableArgs(args);
        EXPECT_FALSE(f.ok) << krkit::joinTokens(c.rest, " ");
        EXPECT_EQ(f.error, c.error) << krkit::joinTokens(c.rest, " ");
    }
}

TEST(KrdeskUsageText, LineCountsAndProgramName) {
    // Counts line feeds, which equals the number of lines because the texts end in one. The cast
    // keeps the comparison with the int literals free of mixed signs.
    auto countLines = [](const std::string& s) {
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    };
    // A name with a blank and non-ASCII characters shows that it is inserted unchanged.
    const std::string main = krkit::usageText("工具 x");
    const std::string projkr = krkit::projkrUsageText("工具 x");
    EXPECT_EQ(countLines(main), 50);
    // 22 lines of text plus the empty line before and after them.
    EXPECT_EQ(countLines(projkr), 24);
    EXPECT_EQ(main.back(), '\n');
    // rfind with position 0 can match at the start alone, so this is a test for the opening line.
    EXPECT_EQ(main.rfind("用法: 工具 x [选项] [模板名称列表]\n", 0), 0u);
    EXPECT_EQ(projkr.rfind("\nProjKR 批处理模式:\n", 0), 0u);
    // The last text line ends in a quote, followed by its line feed and the closing empty line.
    EXPECT_EQ(projkr.substr(projkr.size() - 3), "'\n\n");
    EXPECT_NE(main.find("\n  工具 x -m -o result.kr opt freq   # 合并并输出到result.kr\n"),
              std::string::npos);
    // No marker may be left over, so each occurrence has to be replaced, not just the first.
    EXPECT_EQ(main.find("{program}"), std::string::npos);
    EXPECT_EQ(main.find('\r'), std::string::npos);
}

}  // namespace
