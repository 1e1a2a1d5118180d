// Task-file block operations: block names, applying project-template blocks
// to task files, and the quoted-header rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/TaskUtils.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

using utilstest::Console;
using utilstest::captureConsole;

// Adds nothing to the base but the string passed to its constructor; put(), path(), read() and
// root_ are inherited.
class BlocksTest : public utilstest::TempTreeTest {
protected:
    BlocksTest() : TempTreeTest("krblocks.") {}
};

// The sample task file of the test mode, in short: same headers, comments,
// indentation and shell lines with "$" inside sections.
const char* const kSample =
    "#!/usr/bin/kelvrun\n"
    "# sample\n"
    "define:\n"
    "  func: B3LYP\n"
    "\n"
    "$opt\n"
    "  %source\n"
    "    g16\n"
    "  %process\n"
    "    mv x.cub ${input}_x.cub\n"
    "$N-1\n"
    "  %keywords\n"
    "    [func]/def2SVP\n"
    "$N+1\n"
    "#$commented\n"
    "$CDFT\n"
    "  %extrakeywords\n"
    "    %pal nprocs 4 end\n"
    "$orcatest\n";

TEST_F(BlocksTest, ParseTaskBlocks) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"sample", kSample, {"opt", "N-1", "N+1", "CDFT", "orcatest"}},
        {"quoted header", "$\"opt\"\n", {"opt"}},
        {"empty quotes", "$\"\"\n", {}},
        {"one quote", "$\"\n", {"\""}},
        {"quote inside kept, inside not trimmed", "$\" a b \"\n$\"x\"y\"\n", {" a b ", "x\"y"}},
        {"dollar alone", "$\n$   \r\n", {}},
        {"indented shell line counts", "$opt\n  %process\n    $HOME/bin/run.sh\n", {"opt", "HOME/bin/run.sh"}},
        {"comment behind the name", "$opt  # geometry\n", {"opt  # geometry"}},
        {"CRLF and blanks", "$opt\r\n\t$ freq \r\n$\"soc\"\r\n", {"opt", "freq", "soc"}},
        {"duplicates listed twice", "$a\n$b\n$a", {"a", "b", "a"}},
        {"no final line feed", "x\n$last", {"last"}},
        {"empty file", "", {}},
        {"byte-order mark before the first header", "\xEF\xBB\xBF$opt\r\n$freq\n", {"opt", "freq"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TaskUtils::parseTaskBlocks(put("t.kr", c.text)), c.names) << c.what;
    }
    EXPECT_TRUE(TaskUtils::parseTaskBlocks(path("missing.kr")).empty());
}

TEST_F(BlocksTest, ApplyBlocksFromProjkr) {
    // The template has traps for the parser. The second $opt discards the lines of the first, the
    // bare "$" closes the soc block so that "orphan" belongs to no block, and the blank line after
    // new-freq is part of the freq block.
    const std::string projkr =
        "#!/usr/bin/kelvrun\n"
        "$opt\n"
        "  %source\n"
        "    new-opt\n"
        "$freq\n"
        "  %source\n"
        "    new-freq\n"
        "\n"
        "$\"soc\"\n"
        "    $HOME/soc\n"
        "$\n"
        "  orphan\n"
        "$opt\n"
        "  %source\n"
        "    newer-opt\n";
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::string> names;
        std::string expected;
    };
    // The target is split at line feeds and joined again without a final one, so most expected
    // texts end without it. Where freq comes last its own blank line is the last element, and the
    // join leaves a line feed before it. Asking for freq twice appends it first and then replaces
    // it in place, so it appears once.
    const std::vector<Case> cases = {
        {"replace the middle block, one blank line kept",
         "# t\n\n$opt\n  old\n\n$freq\n  old\n\n$scan\n  old\n",
         {"freq"},
         "# t\n\n$opt\n  old\n\n$freq\n  %source\n    new-freq\n\n$scan\n  old"},
        {"later block of a name wins; preamble directly before a header gets a blank line",
         "# t\n$opt\n  old\n",
         {"opt"},
         "# t\n\n$opt\n  %source\n    newer-opt"},
        {"missing block appended after the last one",
         "$scan\n  old",
         {"freq"},
         "$scan\n  old\n\n$freq\n  %source\n    new-freq\n"},
        {"block the template lacks: target only rewritten",
         "$opt\n  old\n$x\n",
         {"nothing"},
         "$opt\n  old\n\n$x"},
        {"quoted names on both sides; indented $ line is body",
         "$\"soc\"\n  old\n    $HOME/old\n",
         {"soc"},
         "$\"soc\"\n    $HOME/soc"},
        {"requested order, each once",
         "",
         {"freq", "opt", "freq"},
         "$freq\n  %source\n    new-freq\n\n$opt\n  %source\n    newer-opt"},
        {"a line of only CR is not blank",
         "$a\r\n  x\r\n\r\n$b\r\n",
         {},
         "$a\r\n  x\r\n\r\n\n$b\r"},
        {"second block of a name and an empty header are kept",
         "$opt\n  1\n$\n  keep\n$opt\n  2\n",
         {"opt"},
         "$opt\n  %source\n    newer-opt\n\n$\n  keep\n\n$opt\n  2"},
        {"empty requested name matches nothing", "$a\n", {""}, "$a"},
    };
    // Written once for all the cases; the check after the loop shows that applying blocks leaves
    // the template alone.
    const std::string source = put("p.projkr", projkr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = put("t/t.kr", c.target);
        Console s = captureConsole([&] { EXPECT_TRUE(TaskUtils::applyTaskBlocksFromProjkr(source, c.names, target)); });
        EXPECT_EQ(read(target), c.expected);
        // Success is silent on both streams, so messages are left to the caller, as
        // updateProjectTaskFiles does.
        EXPECT_EQ(s.out + s.err, "");
        // Once more on its own output: no further change.
        EXPECT_TRUE(TaskUtils::applyTaskBlocksFromProjkr(source, c.names, target));
        // The separator is added only when the previous line is not empty. On the second run that
        // blank line is already the tail of the block before, so the file does not grow.
        EXPECT_EQ(read(target), c.expected) << "second application";
    }
    EXPECT_EQ(read(source), projkr);
}

// The three failures come in the order the function meets them: reading the template, reading the
// target, writing the target.
TEST_F(BlocksTest, ApplyBlocksFailures) {
    const std::string source = put("p.projkr", "$opt\n  new\n");
    const std::string target = put("t.kr", "$opt\n  old\n");
    Console noSource = captureConsole(
        [&] { EXPECT_FALSE(TaskUtils::applyTaskBlocksFromProjkr(path("no.projkr"), {"opt"}, target)); });
    EXPECT_EQ(noSource.err, "错误：无法读取.projkr文件: " + path("no.projkr") + "\n");
    Console noTarget = captureConsole(
        [&] { EXPECT_FALSE(TaskUtils::applyTaskBlocksFromProjkr(source, {"opt"}, path("no.kr"))); });
    EXPECT_EQ(noTarget.err, "错误：无法读取目标kr文件: " + path("no.kr") + "\n");
    // The target is read before anything is written, so a missing one must not be created.
    EXPECT_FALSE(fs::exists(root_ / "no.kr"));

    // The new text "$opt\n  new" has 10 bytes and cannot fit in 4, which forces the write to fail.
    // Where the limit cannot be set, this part is skipped.
    if (Platform::setFileSizeLimit(4)) {
        // Starts as true so that only the call itself can turn it to false.
        bool ok = true;
        Console full = captureConsole([&] { ok = TaskUtils::applyTaskBlocksFromProjkr(source, {"opt"}, target); });
        // Called before the checks, so that the small limit does not stay in force for the rest of
        // the test program.
        Platform::setFileSizeLimit(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(full.err, "错误：无法写入目标kr文件: " + target + "\n");
        EXPECT_EQ(read(target), "$opt\n  old\n") << "old task file kept whole";
    }
}

TEST_F(BlocksTest, UpdateProjectTaskFilesWritesThroughLinks) {
    const std::string projkr = put("P/P.projkr", "$opt\n  new\n");
    put("P/a/a.kr", "$opt\n  old\n\n$freq\n  f\n");
    put("P/b/b.kr", "$opt\n  old-b\n");
    // b.kr and a.kr share a directory, and only the first listed name is updated. That is why b.kr
    // must still hold its old text at the end.
    put("P/b/a.kr", "$opt\n  first in order\n");
    put("P/.hidden/h.kr", "$opt\n  hidden\n");
    put("P/results/r.txt", "x");
    std::error_code ec;
    fs::create_symlink("../P.projkr", root_ / "P/c.kr", ec);  // not a directory: ignored
    fs::create_directories(root_ / "P/d");
    // The link points to nothing: d.kr is listed, which makes d a task directory, but reading it
    // fails.
    fs::create_symlink("gone.kr", root_ / "P/d/d.kr", ec);
    // ec holds the result of the last link call. Without links d stays empty and is no task
    // directory, so the expected total drops from 3 to 2.
    const bool links = !ec;

    const std::string proj = path("P");
    // Built with joinPath, as the function does, so the expected messages have the same separators
    // on each platform.
    const std::string a = PathUtils::joinPath(PathUtils::joinPath(proj, "a"), "a.kr");
    const std::string b = PathUtils::joinPath(PathUtils::joinPath(proj, "b"), "a.kr");
    const std::string d = PathUtils::joinPath(PathUtils::joinPath(proj, "d"), "d.kr");
    bool ok = false;
    Console s = captureConsole([&] { ok = TaskUtils::updateProjectTaskFiles(proj, projkr, {"opt"}); });
    // One failed file does not make the whole call fail; a single successful update is enough for
    // true.
    EXPECT_TRUE(ok);
    std::string out = "更新任务文件: " + a + "\n更新任务文件: " + b + "\n";
    if (links) out += "更新任务文件: " + d + "\n";
    out += std::string("完成！成功更新 2/") + (links ? "3" : "2") + " 个任务文件\n";
    EXPECT_EQ(s.out, out);
    // The same failure is reported twice, first by applyTaskBlocksFromProjkr with the reason and
    // then by updateProjectTaskFiles as a warning.
    EXPECT_EQ(s.err, links ? "错误：无法读取目标kr文件: " + d + "\n警告：更新任务文件失败: " + d + "\n" : "");
    // The blank line before $freq belonged to the old opt block and went with it; the one seen
    // here is the separator added on output.
    EXPECT_EQ(read(path("P/a/a.kr")), "$opt\n  new\n\n$freq\n  f");
    EXPECT_EQ(read(path("P/b/a.kr")), "$opt\n  new");
    EXPECT_EQ(read(path("P/b/b.kr")), "$opt\n  old-b\n");
    EXPECT_EQ(read(path("P/.hidden/h.kr")), "$opt\n  hidden\n");

    // The project's task file is a link: the write reaches the template.
    const std::string q = put("Q/Q.projkr", "$opt\n  tmpl\n$freq\n");
    fs::create_directories(root_ / "Q/m");
    // A relative link target is resolved from the directory of the link, so "../Q.projkr" in Q/m
    // means Q/Q.projkr.
    fs::create_symlink("../Q.projkr", root_ / "Q/m/m.kr", ec);
    if (!ec) {
        // The blocks come from a different template, so a change in Q.projkr can only have come
        // through the link.
        const std::string other = put("other.projkr", "$freq\n  from other\n");
        Console t = captureConsole([&] { EXPECT_TRUE(TaskUtils::updateProjectTaskFiles(path("Q"), other, {"freq"})); });
        // Replacing the link with a regular file would cut the task file off from its template, so
        // it must still be a link after the write.
        EXPECT_TRUE(fs::is_symlink(root_ / "Q/m/m.kr"));
        EXPECT_EQ(read(q), "$opt\n  tmpl\n\n$freq\n  from other");
    }
}

TEST_F(BlocksTest, UpdateProjectTaskFilesWithoutTaskDirectories) {
    put("E/notes.txt", "x");
    put("E/.h/x.kr", "x");
    for (const std::string& dir : {path("E"), path("missing")}) {
        bool ok = true;
        // p.projkr is never created. That does not matter, because the function returns on an
        // empty directory list before it opens the template.
        Console s = captureConsole([&] { ok = TaskUtils::updateProjectTaskFiles(dir, path("p.projkr"), {"opt"}); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(s.out, "项目中没有找到任务目录\n");
    }
    // A task directory whose only .kr name is a directory: listed, read fails.
    fs::create_directories(root_ / "F/m/sub.kr");
    const std::string projkr = put("F/F.projkr", "$opt\n");
    bool ok = true;
    Console s = captureConsole([&] { ok = TaskUtils::updateProjectTaskFiles(path("F"), projkr, {"opt"}); });
    EXPECT_FALSE(ok);
    // The second number counts task directories and not successful reads, so the unreadable entry
    // gives 0/1 and the result is false.
    EXPECT_NE(s.out.find("完成！成功更新 0/1 个任务文件\n"), std::string::npos) << s.out;
}

TEST_F(BlocksTest, RedoTaskFileRemovesHeaderQuotes) {
    struct Case {
        std::string in;
        std::string out;
    };
    // In $"$"x" the first closing quote is the one after the second dollar sign, so "$" is the
    // quoted name and x" stays as it is. In $""x" the scanner steps over the first dollar sign
    // only and finds no further $" to start from.
    const std::vector<Case> cases = {
        {"$\"opt\"\n  %source\n", "$opt\n  %source\n"},
        {"$\"opt\"  # c\n$\"N-1\"\r\n", "$opt  # c\n$N-1\r\n"},
        {"  %process\n    echo $\"HOME\" x\n", "  %process\n    echo $HOME x\n"},  // not only headers
        {"$\"a\nb\"", "$a\nb"},                       // line breaks inside the quotes
        {"$\"\"x\"", "$\"\"x\""},                     // nothing between: no match
        {"$\"open", "$\"open"},
        {"$\"$\"x\"", "$$x\""},
        {"$$\"a\"\"b\"", "$$a\"b\""},
        {"plain $opt\n", "plain $opt\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string file = put("t.kr", c.in);
        Console s = captureConsole([&] { TaskUtils::redoTaskFile(file); });
        EXPECT_EQ(read(file), c.out) << c.in;
        // The message also appears for text without quoted names, because the file is written back
        // in either case.
        EXPECT_EQ(s.out, "已重置文件: " + file + "\n");
        EXPECT_EQ(s.err, "");
    }
    Console missing = captureConsole([&] { TaskUtils::redoTaskFile(path("none.kr")); });
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "无法读取文件: " + path("none.kr") + "\n");
    EXPECT_FALSE(fs::exists(root_ / "none.kr"));

    const std::string file = put("w.kr", "$\"opt\"\n");
    // The rewritten text "$opt\n" has 5 bytes, more than the limit of 2. The old content must
    // survive the failed write, and no success message may appear.
    if (Platform::setFileSizeLimit(2)) {
        Console full = captureConsole([&] { TaskUtils::redoTaskFile(file); });
        Platform::setFileSizeLimit(0);
        EXPECT_EQ(full.out, "");
        EXPECT_EQ(full.err, "无法写入文件: " + file + "\n");
        EXPECT_EQ(read(file), "$\"opt\"\n");
    }
}

// The rewrite is a hand-written scanner; on small inputs it must agree with
// the regular expression it replaces.
TEST_F(BlocksTest, RedoTaskFileAgreesWithRegexOnSmallInputs) {
    // [^"] also matches line feeds, as the scanner does, and the + is what makes $"" no match.
    const std::regex quoted("\\$\"([^\"]+)\"");
    // "$" and the quote are listed twice, so four of six picks are one of them and short inputs
    // often come close to a match.
    const char alphabet[] = {'$', '"', 'a', '\n', '$', '"'};
    // The fixed seed and plain rng() % n give the same inputs on each run and platform, since the
    // standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 rng(12345);
    const std::string file = path("r.kr");
    for (int i = 0; i < 1500; ++i) {
        std::string text;
        const int len = static_cast<int>(rng() % 14);
        for (int k = 0; k < len; ++k) text += alphabet[rng() % sizeof alphabet];
        put("r.kr", text);
        captureConsole([&] { TaskUtils::redoTaskFile(file); });
        // In the replacement "$$" stands for one dollar sign and "$1" for the text inside the
        // quotes. ASSERT ends the test at the first difference, which prints its input.
        ASSERT_EQ(read(file), std::regex_replace(text, quoted, "$$$1")) << "input: " << text;
    }
}

TEST_F(BlocksTest, RedoTaskFileOnHugeInput) {
    // Quotes spanning megabytes crashed a recursive matcher; an unclosed
    // quote followed by a long run must not be rescanned per dollar sign.
    std::string big = "$\"" + std::string(3 * 1024 * 1024, 'x') + "\"\n";
    const std::string unclosed = "$\"" + std::string(1024 * 1024, '$') + "\n";
    const std::string file = put("big.kr", big + unclosed);
    captureConsole([&] { TaskUtils::redoTaskFile(file); });
    const std::string result = read(file);
    // Only the two quotes of the first part go; the unclosed part stays whole. ASSERT is needed
    // because the comparison at big.size() - 2 below would throw if the result were shorter than
    // that.
    ASSERT_EQ(result.size(), big.size() - 2 + unclosed.size());
    EXPECT_EQ(result.compare(0, 3, "$xx"), 0);
    // Comparing to 0 keeps megabytes of text out of a failure message.
    EXPECT_EQ(result.compare(big.size() - 2, unclosed.size(), unclosed), 0);
}

TEST_F(BlocksTest, MarkedFilesAreRewrittenWithTheirMark) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string source = put("p.projkr", mark + "$opt\n  new\n");
    const std::string target = put("t.kr", mark + "$opt\n  old\n$\"freq\"\n");
    EXPECT_TRUE(TaskUtils::applyTaskBlocksFromProjkr(source, {"opt"}, target));
    EXPECT_EQ(read(target), mark + "$opt\n  new\n\n$\"freq\"");
    EXPECT_TRUE(TaskUtils::clearTaskQuotes(target, {"freq"}));
    EXPECT_EQ(read(target), mark + "$opt\n  new\n\n$freq");
    put("r.kr", mark + "$\"a\"\n");
    Console redo = captureConsole([&] { TaskUtils::redoTaskFile(path("r.kr")); });
    EXPECT_EQ(read(path("r.kr")), mark + "$a\n");

    // UTF-16 text is not read: the target stays as it is.
    const std::string wide("\xFF\xFE$\0o\0p\0t\0\n\0", 12);
    put("w.kr", wide);
    Console failed = captureConsole(
        [&] { EXPECT_FALSE(TaskUtils::applyTaskBlocksFromProjkr(source, {"opt"}, path("w.kr"))); });
    EXPECT_EQ(failed.err, "错误: 文件 " + path("w.kr") + " 是 UTF-16 文本，请另存为 UTF-8\n"
                          "错误：无法读取目标kr文件: " + path("w.kr") + "\n");
    EXPECT_EQ(read(path("w.kr")), wide);
    EXPECT_FALSE(TaskUtils::clearTaskQuotes(path("w.kr"), {"opt"}));
    EXPECT_EQ(read(path("w.kr")), wide);
}

TEST_F(BlocksTest, ClearTaskQuotes) {
    const std::string file = put("t.kr", "$\"opt\"\n$\"freq\"\n$\"soc\"\necho $\"opt\"\n$\"\"\n");
    // soc is not requested and keeps its quotes, and a name that does not occur is no error. The
    // line with echo changes too, because the replacement covers the whole text and not only
    // headers.
    EXPECT_TRUE(TaskUtils::clearTaskQuotes(file, {"opt", "freq", "nothere"}));
    EXPECT_EQ(read(file), "$opt\n$freq\n$\"soc\"\necho $opt\n$\"\"\n");
    // An empty name searches for $"" and leaves "$", whereas redoTaskFile does not touch $"".
    EXPECT_TRUE(TaskUtils::clearTaskQuotes(file, {""}));
    EXPECT_EQ(read(file), "$opt\n$freq\n$\"soc\"\necho $opt\n$\n");
    // With no names the text is written back unchanged, which still counts as success.
    EXPECT_TRUE(TaskUtils::clearTaskQuotes(file, {}));
    EXPECT_FALSE(TaskUtils::clearTaskQuotes(path("none.kr"), {"opt"}));
    EXPECT_FALSE(fs::exists(root_ / "none.kr"));
}

}  // namespace
