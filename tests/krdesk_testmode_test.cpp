// krdesk -t: the sample project in ./test, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

namespace {

// Runs krdesk -t in a scratch directory and compares what it writes to test/ with reference files
// kept in the source tree. fixture() loads a reference, and run() starts the program and returns
// its status and text. The tests begin with an empty directory, go on to existing files that must
// be replaced or left alone, and end with places that cannot be written. A test directory that
// cannot be created gives status 1, while one unwritable file in it is only reported.
std::string fixture(const std::string& name) {
    return krtest::readFile(krtest::sourceDir() + "/fixtures/testmode/" + name);
}

class KrdeskTestMode : public ::testing::Test {
protected:
    krtest::TempDir dir;

    krtest::RunResult run(const std::vector<std::string>& args,
                          const std::vector<std::string>& prefix = {}) {
        krtest::RunOptions o;
        o.args = args;
        o.cwd = dir.path();
        // A missing template directory must not matter: -t loads no library.
        o.env = {{"HOME", dir.path()}, {"USERPROFILE", dir.path()},
                 {"KELVRUN_TEMPLATE_PATH", dir / "none"}};
        o.prefix = prefix;
        return krtest::runKrdeskText(o);
    }
};

TEST_F(KrdeskTestMode, WritesTheSampleProject) {
    const krtest::RunResult r = run({"-t"});
    EXPECT_EQ(r.out, "已创建测试文件夹 test/\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Comparing the whole listing also shows that nothing else was created.
    EXPECT_EQ(krtest::listDir(dir / "test"), (std::vector<std::string>{"test.kr", "test.xyz"}));

    const std::string kr = krtest::readFile(dir / "test/test.kr");
    const std::string xyz = krtest::readFile(dir / "test/test.xyz");
    // The sizes are stated apart from the fixtures, so a change in length has to be made here as
    // well as in the reference file.
    EXPECT_EQ(kr.size(), 2933u);
    EXPECT_EQ(xyz.size(), 163u);
    EXPECT_EQ(kr, fixture("test.kr"));
    EXPECT_EQ(xyz, fixture("test.xyz"));
    // No newline translation on Windows either.
    EXPECT_EQ(kr.find('\r'), std::string::npos);
    // The task file ends in three newlines and the geometry in '0' with no newline at all. An
    // editor that tidies line ends when saving a fixture would break the comparison.
    EXPECT_EQ(kr.substr(kr.size() - 3), "\n\n\n");
    EXPECT_EQ(xyz.back(), '0');
}

TEST_F(KrdeskTestMode, RerunReplacesBothFilesAndKeepsOthers) {
    krtest::writeFile(dir / "test/test.kr", "old task\n");
    // Longer than the 163 bytes that replace it. Writing over it without truncation would leave
    // 4837 of the x characters behind.
    krtest::writeFile(dir / "test/test.xyz", std::string(5000, 'x'));
    krtest::writeFile(dir / "test/notes.txt", "mine\n");
    // What follows --test has no effect: the extra word is ignored and -h does not turn the run
    // into a help request.
    const krtest::RunResult r = run({"--test", "ignored", "-h"});
    EXPECT_EQ(r.out, "已创建测试文件夹 test/\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(krtest::readFile(dir / "test/test.kr"), fixture("test.kr"));
    EXPECT_EQ(krtest::readFile(dir / "test/test.xyz"), fixture("test.xyz"));
    EXPECT_EQ(krtest::readFile(dir / "test/notes.txt"), "mine\n");

    // And once more on top of its own result.
    EXPECT_EQ(run({"-t"}).status, 0);
    EXPECT_EQ(krtest::readFile(dir / "test/test.kr"), fixture("test.kr"));
}

TEST_F(KrdeskTestMode, RegularFileNamedTestIsReported) {
    krtest::writeFile(dir / "test", "not a directory\n");
    const krtest::RunResult r = run({"-t"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The wording is left open. The message only has to exist and contain the name that is in the
    // way.
    EXPECT_NE(r.err, "");
    EXPECT_NE(r.err.find("test"), std::string::npos) << r.err;
    EXPECT_EQ(krtest::readFile(dir / "test"), "not a directory\n");
}

TEST_F(KrdeskTestMode, UnwritableFileIsReportedWithoutConfirmation) {
    // test.kr cannot be written (a directory holds its place): the mode names
    // it, still writes the geometry and claims no success.
    krtest::makeDirs(dir / "test/test.kr");
    const krtest::RunResult r = run({"-t"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 无法写入文件 test/test.kr\n");
    // The status stays 0 although a file failed, so only the error line and the missing
    // confirmation tell the two outcomes apart.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "test/test.kr"));
    EXPECT_EQ(krtest::readFile(dir / "test/test.xyz"), fixture("test.xyz"));
}

TEST_F(KrdeskTestMode, UnwritableWorkingDirectoryIsReported) {
    KR_SKIP_UNDER_WINE("needs POSIX permissions");
    const auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot drop root rights here";
    // The temporary directory itself stays closed to nobody.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    // Others hold only the execute right on the directory, so the program can start in it but
    // cannot create test/ there.
    const krtest::RunResult r = run({"-t"}, *prefix);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_FALSE(krtest::exists(dir / "test"));
}

}  // namespace
