// -v: the define-value rule and the placement of the new section.
#include "templates/Templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "utils/EnvUtils.h"
#include "utils/Platform.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Takes renderDefineEntry through its empty, plain, quoted and block forms. The order of its
// checks shows in "a:b\n": the line feed is tested before the quoting bytes, so the colon causes
// no quotes. A final line feed adds no empty line to the block, while a CR inside the value stays.
TEST(DefineValueRule, Cases) {
    struct C { std::string value; Lines lines; };
    const C cases[] = {
        {"", {"  v: "}},
        {"B3LYP", {"  v: B3LYP"}},
        {"6-31G(d)", {"  v: 6-31G(d)"}},
        {"a<b ?-\tc", {"  v: a<b ?-\tc"}},
        {" pad ", {"  v:  pad "}},
        {"x:y", {"  v: \"x:y\""}},
        {"say \"hi\"", {"  v: \"say \"hi\"\""}},
        {"back\\slash#", {"  v: \"back\\slash#\""}},
        {"tick`", {"  v: \"tick`\""}},
        {"line1\nline2\r\nline3\n", {"  v: |", "    line1", "    line2\r", "    line3"}},
        {"a:b\n", {"  v: |", "    a:b"}},
    };
    for (const C& c : cases) EXPECT_EQ(krkit::renderDefineEntry("v", c.value), c.lines) << c.value;
    // Tries each quoting byte by itself, so losing one from the set fails here and names the byte.
    for (char q : std::string(":{}[]#,&*!|>'\"%@`")) {
        const std::string v = std::string("a") + q;
        EXPECT_EQ(krkit::renderDefineEntry("v", v), Lines{"  v: \"" + v + "\""}) << q;
    }
}

// Gives each test a temporary directory holding one template, dft, and points
// KELVRUN_TEMPLATE_PATH at it. That variable belongs to the whole process, so TearDown must put it
// back for the tests that follow.
class DefineFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        base = fs::temp_directory_path() / ("krdef." + std::to_string(rd()));
        fs::create_directories(base / "tpl");
        // Kept apart from the value, because get alone may not tell an unset variable from an
        // empty one, and TearDown treats the two differently.
        hadEnv = EnvUtils::exists("KELVRUN_TEMPLATE_PATH");
        oldEnv = EnvUtils::get("KELVRUN_TEMPLATE_PATH");
        Platform::setEnv("KELVRUN_TEMPLATE_PATH", Platform::fromFsPath(base / "tpl"));
        // No test asks for `unused`, so it must not show up in a result. The quotes around D3(BJ)
        // belong to the YAML, not to the value.
        put("tpl/dft.yaml", "name: dft\nvariables:\n  func: B3LYP\n  basis: 6-31G(d)\n"
                            "  unused: x\n  disp: \"D3(BJ)\"\n  sym: \"a#b\"\n");
    }
    void TearDown() override {
        if (hadEnv) {
            Platform::setEnv("KELVRUN_TEMPLATE_PATH", oldEnv);
        } else {
            Platform::unsetEnv("KELVRUN_TEMPLATE_PATH");
        }
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    void put(const std::string& rel, const std::string& content) {
        // Binary mode matters here and in get: the expected texts contain exact CR and LF bytes.
        std::ofstream(base / rel, std::ios::binary) << content;
    }
    std::string get(const std::string& rel) {
        std::ifstream in(base / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs -v on `content`; gives the new file content, and the messages.
    std::string apply(const std::string& content, const std::string& tpl = "dft") {
        put("t.kr", content);
        // Capture covers only the call itself, and both streams are taken back before the file is
        // read.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        krkit::generateDefineForFile(Platform::fromFsPath(base / "t.kr"), tpl);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return get("t.kr");
    }
    fs::path base;
    bool hadEnv = false;
    // `out` and `err` hold the messages of the latest apply call; the next call overwrites them.
    std::string oldEnv, out, err;
};

TEST_F(DefineFile, Placement) {
    struct C { const char* what; std::string before, after; };
    // With no header the old bytes follow the new section unchanged. With one, the text is split
    // into lines and joined again, which drops a final LF. The new section brings its own empty
    // line and the old blank one stays, hence two in a row. Names come out sorted, so basis
    // precedes func although the text uses func first. A line holding only a CR counts as blank,
    // which ends the section in the CRLF case.
    const C cases[] = {
        {"no header: in front of everything, old bytes kept",
         "#!/bin/kr\nautorun: true\n$opt\n  ! [func] [inputname]\r\n",
         "define:\n  func: B3LYP\n\n#!/bin/kr\nautorun: true\n$opt\n  ! [func] [inputname]\r\n"},
        {"header replaced up to the blank line; trailing line end lost",
         "define: \n  func: old\n  stale: 1\n\n# c\n$opt\n  ! [func] [basis]\n",
         "define:\n  basis: 6-31G(d)\n  func: B3LYP\n\n\n# c\n$opt\n  ! [func] [basis]"},
        {"indented header, ended by a $ line",
         "  define:\n  func: old\n$opt\n  [func]",
         "define:\n  func: B3LYP\n\n$opt\n  [func]"},
        {"unindented line under the entries goes with the old section",
         "define:\n  func: a\nautorun: true\n\n$o [func]\n",
         "define:\n  func: B3LYP\n\n\n$o [func]"},
        {"header with a comment is no header",
         "define: # x\n$o [func]\n", "define:\n  func: B3LYP\n\ndefine: # x\n$o [func]\n"},
        {"section to the end of the file", "$o [func]\ndefine:\n  func: z",
         "$o [func]\ndefine:\n  func: B3LYP\n"},
        {"crlf file keeps its CRs on old lines",
         "define:\r\n  func: a\r\n\r\n$o [func] [missing]\r\n",
         "define:\n  func: B3LYP\n  missing: \n\n\r\n$o [func] [missing]\r"},
        {"quoting from the template values", "$o [disp] [sym]\n",
         "define:\n  disp: D3(BJ)\n  sym: \"a#b\"\n\n$o [disp] [sym]\n"},
    };
    for (const C& c : cases) {
        // apply has to run first: it fills `out` and `err` for the two checks below.
        EXPECT_EQ(apply(c.before), c.after) << c.what;
        EXPECT_EQ(out, "已为文件 " + Platform::fromFsPath(base / "t.kr") +
                           " 生成 define 部分（使用变量模板: dft）\n")
            << c.what;
        EXPECT_EQ(err, "") << c.what;
    }
}

TEST_F(DefineFile, RunTwiceAddsOneBlankLineEachTime) {
    const std::string first = apply("define: \n  func: x\n\n# c\n$o [func]\n");
    EXPECT_EQ(first, "define:\n  func: B3LYP\n\n\n# c\n$o [func]");
    // The second run stops at the first blank line, puts its own empty line before it and keeps
    // the rest, so two blank lines become three. The final LF was already lost in the first run.
    EXPECT_EQ(apply(first), "define:\n  func: B3LYP\n\n\n\n# c\n$o [func]");
}

TEST_F(DefineFile, MessagesAndUnchangedFiles) {
    const std::string path = Platform::fromFsPath(base / "t.kr");
    // None of these placeholders yields a variable, so the function returns before it looks for a
    // template or writes.
    EXPECT_EQ(apply("$o [inputname] [ taskname ] []\n"), "$o [inputname] [ taskname ] []\n");
    EXPECT_EQ(out, "文件 " + path + " 中没有需要定义的变量\n");

    // An unknown template name also leaves the file as it was, with the message on the error
    // stream only.
    EXPECT_EQ(apply("$o [func]\n", "DFT"), "$o [func]\n");  // case-sensitive
    EXPECT_EQ(err, "错误: 未找到变量模板 'DFT'\n");
    EXPECT_EQ(out, "");

    testing::internal::CaptureStderr();
    // Called directly, because apply would create its file first and this path must not exist.
    krkit::generateDefineForFile(Platform::fromFsPath(base / "none.kr"), "dft");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "错误: 无法读取文件 " + Platform::fromFsPath(base / "none.kr") + "\n");
}

TEST_F(DefineFile, EmptyEnvironmentValueIsUsedAsIs) {
    Platform::setEnv("KELVRUN_TEMPLATE_PATH", "");
    // Where setting an empty value removes the variable, there is nothing to check and the body is
    // skipped.
    if (EnvUtils::exists("KELVRUN_TEMPLATE_PATH")) {
        EXPECT_EQ(apply("$o [func]\n"), "$o [func]\n");
        EXPECT_EQ(err, "错误: 未找到变量模板 'dft'\n");
    }
}

}  // namespace
