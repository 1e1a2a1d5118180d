// krdesk -l, -c and -m end to end: a real template tree in a fresh working
// directory, the settings lookup (environment, kelvrun.conf, default path),
// output to a file and to standard output, and walk errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

namespace {

using krtest::RunResult;

// Fills a scratch directory with small templates, runs krdesk there and compares exit status, both
// output streams and the files left behind. put() prepares the tree, krdesk() starts the program,
// and text(), lines() and get() bring results into comparable form. The template constants below
// serve as input and partly as expected output, so a change to one reaches several tests. Problems
// with a name, a missing directory or the output file are reported with status 0, while a failed
// walk or an invalid path ends with status 1.
class KrdeskTemplates : public ::testing::Test {
protected:
    // Runs krdesk in the scratch directory with a clean environment.
    RunResult krdesk(std::vector<std::string> args,
                     std::map<std::string, std::string> extraEnv = {}) {
        krtest::RunOptions o;
        o.args = std::move(args);
        o.cwd = dir.path();
        o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()}};
        // Applied last, so a test can replace the two home variables as well as add its own.
        for (auto& kv : extraEnv) o.env[kv.first] = kv.second;
        return krtest::runKrdesk(o);
    }
    void put(const std::string& rel, const std::string& content) {
        krtest::writeFile(dir / rel, content);
    }
    std::string get(const std::string& rel) { return krtest::readFile(dir / rel); }

    // The Windows console streams are in text mode: "\n" leaves as "\r\n".
    static std::string text(const std::string& s) { return krtest::consoleText(s); }
    // The text is normalised before it is split, so no line keeps a carriage return from the
    // Windows console. The final newline adds no extra entry.
    static std::vector<std::string> lines(const std::string& s) {
        std::vector<std::string> out;
        std::istringstream in(text(s));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so no template or output file carries
    // over from one test to the next.
    krtest::TempDir dir;
};

// The closing slash lets the tests append file names directly. The program's own message prints
// the path without it.
const char* const kDefaultDir = "conf/kr_templates/";

// The lines before $opt belong to the template but not to a block. The merge tests expect them to
// be dropped and [func] to stay unreplaced.
const std::string kOpt =
    "#!/usr/bin/kelvrun\n"
    "define:\n  func: B3LYP\n\n"
    "$opt\n    %source origin\n    %keywords \"opt [func]\"\n    %process\n"
    "        cp a .\n        run\n";
// Same block name, %source and %keywords as kOpt, so the two can be joined. The differing cp line
// and the extra %mod show what each side adds.
const std::string kOptB =
    "$opt\n    %source origin\n    %keywords \"opt [func]\"\n    %process\n"
    "        cp b .\n        run\n    %mod\n        spin add 1\n";
const std::string kFreq = "$freq\n    %source opt\n    %keywords \"freq [func]\"\n";
// Shares only the block name and %source with kOpt. The other keywords keep it from being joined,
// which makes it a separate variant.
const std::string kOptOther = "$opt\n    %source origin\n    %keywords \"opt tight\"\n";

TEST_F(KrdeskTemplates, ListAndCategories) {
    put(std::string(kDefaultDir) + "opt.kr", kOpt);
    put(std::string(kDefaultDir) + "dft/freq.kr", kFreq);
    // A nested directory that is itself named kr_templates does not become a category: inner is
    // listed under General.
    put(std::string(kDefaultDir) + "kr_templates/inner.kr", "");
    // The extension is matched with case, so this file must not appear in either listing.
    put(std::string(kDefaultDir) + "dft/OPT.KR", "");
    // A file named just ".kr" counts as a template with an empty name. It gives "   (misc)" in the
    // list: two spaces of indent, the empty name and one more space.
    put(std::string(kDefaultDir) + "misc/.kr", "");
    // A directory whose name ends in .kr is no template.
    put(std::string(kDefaultDir) + "old.kr/x.txt", "");

    RunResult r = krdesk({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> l = lines(r.out);
    // One heading and four templates. This has to be an ASSERT, because the lines below index up
    // to l[4].
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], "可用模板:");
    // Only the entries are sorted, the heading stays in front. The nameless one comes first
    // because a space sorts before letters.
    std::sort(l.begin() + 1, l.end());
    EXPECT_EQ(l[1], "   (misc)");
    EXPECT_EQ(l[2], "  freq (dft)");
    EXPECT_EQ(l[3], "  inner (General)");
    EXPECT_EQ(l[4], "  opt (General)");

    r = krdesk({"--category", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string out = text(r.out);
    // General's two templates come in load order; check the frame exactly.
    const bool innerFirst = out.find("  inner") < out.find("  opt");
    // Each category ends with a blank line, including the last. The nameless template leaves a
    // line of two spaces, so the output closes with "  \n\n".
    EXPECT_EQ(out, std::string("General:\n") + (innerFirst ? "  inner\n  opt\n" : "  opt\n  inner\n") +
                       "\ndft:\n  freq\n\nmisc:\n  \n\n");
}

TEST_F(KrdeskTemplates, MissingTemplateDirectory) {
    for (const char* opt : {"-l", "-c"}) {
        RunResult r = krdesk({opt});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(text(r.err), "模板目录不存在: \"./conf/kr_templates\"\n");
        EXPECT_EQ(text(r.out), "未找到任何模板文件。\n");
    }
    // The merge reports the first name as not found and writes nothing.
    RunResult r = krdesk({"-m", "opt"});
    EXPECT_EQ(r.status, 0);
    // Searched for rather than compared whole, since the same stream may also carry the message
    // about the missing directory.
    EXPECT_NE(text(r.err).find("错误: 未找到模板 'opt'\n"), std::string::npos) << r.err;
    EXPECT_FALSE(krtest::exists(dir / "merged_task.kr"));
}

// Each source points to a directory holding one template with its own name, so the name listed
// tells which setting won.
TEST_F(KrdeskTemplates, SettingLookupOrder) {
    put("fromconf/c.kr", "");
    put("fromenv/e.kr", "");
    // The spaces around the equals sign must not become part of the path, or fromconf would not be
    // found.
    put("kelvrun.conf", "KELVRUN_TEMPLATE_PATH = fromconf\n");
    RunResult r = krdesk({"-l"});
    EXPECT_EQ(text(r.out), "可用模板:\n  c (General)\n");
    r = krdesk({"-l"}, {{"KELVRUN_TEMPLATE_PATH", "fromenv"}});
    EXPECT_EQ(text(r.out), "可用模板:\n  e (General)\n");
    // Set but empty still wins over the configuration file.
    r = krdesk({"-l"}, {{"KELVRUN_TEMPLATE_PATH", ""}});
    // The empty value is taken as the path itself and shown as "". Neither the configuration file
    // nor the default directory steps in.
    EXPECT_EQ(text(r.err), "模板目录不存在: \"\"\n");
}

TEST_F(KrdeskTemplates, MergeToFile) {
    put(std::string(kDefaultDir) + "opt.kr", kOpt);
    put(std::string(kDefaultDir) + "sub/optb.kr", kOptB);
    put(std::string(kDefaultDir) + "sub/freq.kr", kFreq);

    RunResult r = krdesk({"-m", "opt", "optb", "freq", "-o", "run.kr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text(r.out), "任务文件已生成: run.kr\n");
    // opt and optb become one block: "cp a" and "cp b" are gathered in order, the shared "run"
    // appears once after them, and %mod comes from optb. freq follows as its own block after a
    // blank line.
    EXPECT_EQ(get("run.kr"),
              "$opt\n    %source origin\n    %keywords \"opt [func]\"\n    %process\n"
              "        cp a .\n        cp b .\n        run\n    %mod\n        spin add 1\n\n"
              "$freq\n    %source opt\n    %keywords \"freq [func]\"\n");

    // Default output name; an existing file is replaced.
    put("merged_task.kr", "old content\n");
    r = krdesk({"--merge", "freq"});
    EXPECT_EQ(text(r.out), "任务文件已生成: merged_task.kr\n");
    // A single template without leading lines comes out byte for byte, with nothing left of the
    // old content.
    EXPECT_EQ(get("merged_task.kr"), kFreq);
}

TEST_F(KrdeskTemplates, MergeVariantsAndThreeBlocks) {
    put(std::string(kDefaultDir) + "opt.kr", kOpt);
    put(std::string(kDefaultDir) + "tight.kr", kOptOther);
    put(std::string(kDefaultDir) + "optb.kr", kOptB);
    // "tight" stands between the two that match, so optb must join the first $opt block and not
    // the one just before it. The odd one is renamed $opt_2.
    RunResult r = krdesk({"-m", "opt", "tight", "optb", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    // Standard output gets one newline more than a file would, hence the blank line at the end.
    EXPECT_EQ(text(r.out),
              "$opt\n    %source origin\n    %keywords \"opt [func]\"\n    %process\n"
              "        cp a .\n        cp b .\n        run\n    %mod\n        spin add 1\n\n"
              "$opt_2\n    %source origin\n    %keywords \"opt tight\"\n\n");
    // The dash means standard output and must not be taken as a file name.
    EXPECT_FALSE(krtest::exists(dir / "-"));
}

TEST_F(KrdeskTemplates, MergeCrLfTemplateKeepsItsLineEnds) {
    put(std::string(kDefaultDir) + "crlf.kr",
        "$opt\r\n    %source origin\r\n    %process\r\n        run\r\n\r\n    %mod\r\n        x\r\n");
    // Naming the template twice adds nothing, as "run" and "x" still appear once.
    RunResult r = krdesk({"-m", "crlf", "crlf", "-o", "out.kr"});
    EXPECT_EQ(r.status, 0);
    // Compared without text(), because the line ends are the point here. Lines inside a section
    // keep "\r\n", the last line of %process and of %mod ends in a bare "\n", and the blank line
    // between them is gone.
    EXPECT_EQ(get("out.kr"),
              "$opt\r\n    %source origin\r\n    %process\r\n        run\n    %mod\r\n        x\n");
}

TEST_F(KrdeskTemplates, MergeMissingNameWritesNothing) {
    put(std::string(kDefaultDir) + "opt.kr", kOpt);
    put("out.kr", "keep\n");
    // opt can be found and nosuch cannot. One missing name drops the whole merge before the output
    // file is touched, so its old content stays.
    RunResult r = krdesk({"-m", "opt", "nosuch", "-o", "out.kr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.err), "错误: 未找到模板 'nosuch'\n");
    EXPECT_EQ(text(r.out), "");
    EXPECT_EQ(get("out.kr"), "keep\n");
}

TEST_F(KrdeskTemplates, MergeUnwritableOutput) {
    put(std::string(kDefaultDir) + "opt.kr", kOpt);
    // The parent directories do not exist. The message repeats the path as it was typed.
    RunResult r = krdesk({"-m", "opt", "-o", "missing/dir/out.kr"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(text(r.err), "错误: 无法写入输出文件 missing/dir/out.kr\n");
}

TEST_F(KrdeskTemplates, MergeTakesTemplatesFromDirOption) {
    put(std::string(kDefaultDir) + "opt.kr", kOptOther);
    put("mine/opt.kr", kFreq);
    // The option sits between -m and the name, so neither "-d" nor "mine" may be taken as a
    // template name. Both directories have an opt.kr, and the $freq content shows which one was
    // read.
    RunResult r = krdesk({"-m", "-d", "mine", "opt", "-o", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text(r.out), kFreq + "\n");

    // A missing -d directory is reported, the merge finds nothing.
    r = krdesk({"-m", "opt", "--dir", "nowhere"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(text(r.err).find("模板目录不存在: \"nowhere\"\n"), std::string::npos) << r.err;
    EXPECT_NE(text(r.err).find("错误: 未找到模板 'opt'\n"), std::string::npos) << r.err;
    EXPECT_FALSE(krtest::exists(dir / "merged_task.kr"));
}

TEST_F(KrdeskTemplates, WalkErrorEndsTheRun) {
    KR_SKIP_UNDER_WINE("needs an unprivileged user, and the Wine prefix belongs to the test user");
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot drop root rights here";
    put(std::string(kDefaultDir) + "opt.kr", kOpt);
    put(std::string(kDefaultDir) + "locked/x.kr", "");
    dir.openToAll();
    // The template is written into locked before all rights are taken away. From here on the
    // unprivileged run cannot open that directory.
    std::filesystem::permissions(dir / (std::string(kDefaultDir) + "locked"),
                                 std::filesystem::perms::none);
    // Built by hand because krdesk() has no parameter for a prefix.
    krtest::RunOptions o;
    o.args = {"-l"};
    o.cwd = dir.path();
    o.env = {{"HOME", dir.path()}};
    o.prefix = *prefix;
    RunResult r = krtest::runKrdesk(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // the listing never starts
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    // Calling back() on an empty string is undefined, so an empty stream has to stop the test
    // here.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(KrdeskTemplates, InvalidUtf8TemplateDirectoryEndsTheRun) {
    KR_SKIP_UNDER_WINE("Wine turns invalid bytes of the environment into valid text");
    // The byte 0xff cannot occur in valid UTF-8. Unlike a path that is merely missing, which gives
    // status 0, this ends the run with status 1 and no listing.
    RunResult r = krdesk({"-c"}, {{"KELVRUN_TEMPLATE_PATH", "bad\xff"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
}

}  // namespace
