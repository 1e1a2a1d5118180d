// krdesk -b: project directory, .projkr copy, task directories with their
// geometry copy and a link to the project template file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

// Task text that the tests look for in the project template file, and again through each link to
// it.
const char* const kTask = "$opt\n  %source\n    g16\n";

// Runs one batch session in cwd, with input standing in for the typed answers. Both home variables
// point at the test's own directory, so a home lookup lands there on either platform. extraEnv is
// applied last and can therefore replace them.
RunResult runBatch(const TempDir& home, const std::string& cwd, const std::string& input,
                   const std::map<std::string, std::string>& extraEnv = {}) {
    krtest::RunOptions o;
    o.args = {"-b"};
    o.cwd = cwd;
    o.input = input;
    o.env = {{"HOME", home.path()}, {"USERPROFILE", home.path()}};
    for (const auto& [k, v] : extraEnv) o.env[k] = v;
    return krtest::runKrdeskText(o);
}

// Counts matches that do not overlap, since each search resumes after the previous match: "aa" is
// found once in "aaa". The searched text must not be empty, or the position would not advance.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// Each task directory holds its geometry copy and, where links can be made,
// the link ../<project>.projkr.
void expectTaskDirectory(const std::string& base, const std::string& project, const std::string& geometry,
                         const std::string& stem) {
    const std::string dir = base + "/" + project + "/" + stem;
    // Relies on the convention that a geometry file holds "geometry of " plus its own name, so a
    // copy taken from the wrong molecule shows up.
    EXPECT_EQ(krtest::readFile(dir + "/" + geometry), "geometry of " + geometry);
    if (krtest::underWine()) {
        EXPECT_EQ(krtest::listDir(dir), std::vector<std::string>{geometry});
    } else {
        // A failed ASSERT leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(krtest::isSymlink(dir + "/" + stem + ".kr"));
        // The target is relative to the directory holding the link: from p/water, ../p.projkr
        // leads to p/p.projkr.
        EXPECT_EQ(krtest::readSymlink(dir + "/" + stem + ".kr"), "../" + project + ".projkr");
        EXPECT_EQ(krtest::readFile(dir + "/" + stem + ".kr"), kTask);
    }
}

// Gives each test a working directory with four geometry files, one per accepted extension, and no
// task file. Tests add their own .kr files, because their number decides whether the program asks
// for a choice.
class BatchMode : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::makeDirs(work);
        for (const std::string g : {"water.xyz", "ethanol.gjf", "x.com", "y.log"}) {
            krtest::writeFile(work + "/" + g, "geometry of " + g);
        }
        // Differs from an accepted extension in case only. The expected total of 4 geometry files
        // holds only if this one is left out.
        krtest::writeFile(work + "/skip.XYZ", "not a geometry file");
    }
    TempDir home;
    TempDir t;
    // Must stay declared after t, since members are initialized in declaration order and this one
    // is built from t.
    std::string work = t / "mols";
};

}  // namespace

TEST_F(BatchMode, ChoosesAmongSeveralTaskFilesAfterInvalidAnswers) {
    krtest::writeFile(work + "/a.kr", "$a\n");
    krtest::writeFile(work + "/b.kr", kTask);
    // The listing order is the platform's: find the number shown for b.kr.
    RunResult probe = runBatch(home, work, "probe\n");
    const std::size_t at = probe.out.find(". b.kr\n");
    ASSERT_NE(at, std::string::npos) << probe.out;
    // Takes the single character before ". b.kr", which is enough because two files give one-digit
    // numbers.
    const std::string number(1, probe.out[at - 1]);
    EXPECT_EQ(probe.err, "");
    EXPECT_FALSE(krtest::exists(work + "/probe")) << "end of input at the number creates nothing";

    // After the name p come four answers to reject: 0, abc, 3 (only two files are listed) and an
    // empty line. They account for the four retry messages; the probed number then selects b.kr.
    RunResult r = runBatch(home, work, "p\n0\nabc\n3\n\n" + number + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "无效的选择，请重试\n"), 4u) << r.out;
    // A result of 0 from rfind with start 0 means the output begins with this text. The prompt
    // prints no line end itself; the line feed belongs to the message after it.
    EXPECT_EQ(r.out.rfind("请输入项目名: \n找到多个kr文件:\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(krtest::written("\n使用kr文件: b.kr\n\n找到 4 个几何文件\n已创建项目目录: .\\p\n已创建项目模板文件: p.projkr\n")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(krtest::readFile(work + "/p/p.projkr"), kTask);
    for (const std::string stem : {"water", "ethanol", "x", "y"}) {
        if (krtest::underWine()) {
            EXPECT_EQ(count(r.err, "错误：创建符号链接失败: "), 4u) << r.err;
        } else {
            EXPECT_NE(r.out.find("已创建任务：" + stem + " (符号链接到.projkr)\n"), std::string::npos) << r.out;
        }
    }
    if (!krtest::underWine()) {
        EXPECT_EQ(r.err, "");
    }
    const std::string closing = krtest::written("\n项目创建完成！\n项目路径: .\\p\n项目模板文件: .\\p\\p.projkr\n");
    EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
    expectTaskDirectory(work, "p", "water.xyz", "water");
    expectTaskDirectory(work, "p", "ethanol.gjf", "ethanol");
    expectTaskDirectory(work, "p", "x.com", "x");
    expectTaskDirectory(work, "p", "y.log", "y");
    // The complete listing also shows that skip.XYZ got no task directory.
    EXPECT_EQ(krtest::listDir(work + "/p"), (std::vector<std::string>{"ethanol", "p.projkr", "water", "x", "y"}));
}

TEST_F(BatchMode, RerunKeepsWhatExistsAndAddsOnlyNewMolecules) {
    krtest::writeFile(work + "/opt.kr", kTask);
    RunResult first = runBatch(home, work, "p\n");
    // The rerun says something only if the first run built the project, so a failure here stops
    // the test.
    ASSERT_EQ(first.status, 0);
    ASSERT_NE(first.out.find(krtest::written("已创建项目目录: .\\p\n")), std::string::npos) << first.out;

    // Changes both sources of the existing project and adds one molecule. The rerun must leave the
    // earlier copies alone and build only what new.xyz needs.
    krtest::writeFile(work + "/opt.kr", "$changed\n");
    krtest::writeFile(work + "/water.xyz", "changed geometry");
    krtest::writeFile(work + "/new.xyz", "geometry of new.xyz");
    RunResult again = runBatch(home, work, "p\n");
    EXPECT_EQ(again.status, 0);
    // Five is the four files from SetUp plus new.xyz.
    EXPECT_NE(again.out.find(krtest::written("\n找到 5 个几何文件\n警告：项目目录已存在 .\\p\n项目模板文件已存在: p.projkr\n")),
              std::string::npos)
        << again.out;
    if (krtest::underWine()) {
        // No link could be made: every molecule is still without its task
        // file, and each run tries the link again.
        EXPECT_EQ(count(again.err, "错误：创建符号链接失败: "), 5u) << again.err;
        EXPECT_EQ(count(again.out, "警告：目录已存在"), 0u) << again.out;
    } else {
        for (const std::string stem : {"water", "ethanol", "x", "y"}) {
            EXPECT_NE(again.out.find(krtest::written("警告：目录已存在 .\\p\\") + stem + "\n"), std::string::npos)
                << again.out;
        }
    }
    EXPECT_EQ(krtest::readFile(work + "/p/p.projkr"), kTask);
    EXPECT_EQ(krtest::readFile(work + "/p/water/water.xyz"), "geometry of water.xyz");
    // The new link reads the first task text, not "$changed", because it points at the project
    // template that was kept.
    expectTaskDirectory(work, "p", "new.xyz", "new");
    EXPECT_NE(again.out.find("\n项目创建完成！\n"), std::string::npos);
}

TEST_F(BatchMode, ProjectNamesAreTakenAsTyped) {
    krtest::writeFile(work + "/opt.kr", kTask);
    // A shell would split or expand these names. As plain text each one becomes a directory of
    // exactly that name.
    std::vector<std::string> names = {"my proj", "$(touch pwned)", "a;b"};
    if (!krtest::underWine()) names.push_back("trail ");  // Windows drops trailing blanks
    for (const std::string& name : names) {
        RunResult r = runBatch(home, work, name + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("已创建项目目录: ." + krtest::sep() + name + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(krtest::readFile(work + "/" + name + "/" + name + ".projkr"), kTask);
        expectTaskDirectory(work, name, "water.xyz", "water");
    }
    // The runs use work as current directory, so a command executed from the second name would
    // leave its file here.
    EXPECT_FALSE(krtest::exists(work + "/pwned"));
}

TEST_F(BatchMode, BaseDirectoryFromEnvironmentOrConfiguration) {
    krtest::writeFile(work + "/opt.kr", kTask);
    const std::string fromConf = t / "conf base";
    krtest::writeFile(work + "/kelvrun.conf", "KELVRUN_TASK_PATH = " + fromConf + "\n");

    // The environment wins, even when empty.
    RunResult empty = runBatch(home, work, "p\n", {{"KELVRUN_TASK_PATH", ""}});
    // An empty variable gives the "not set" error although kelvrun.conf has a value. The empty
    // standard output shows that this is checked before the name is asked for.
    EXPECT_EQ(empty.err, "错误：未设置 KELVRUN_TASK_PATH 环境变量或配置文件\n");
    EXPECT_EQ(empty.out, "");

    // Neither env nor env/base exists yet, so the run has to create the missing parents as well.
    const std::string fromEnv = t / "env/base";
    RunResult env = runBatch(home, work, "p\n", {{"KELVRUN_TASK_PATH", fromEnv}});
    EXPECT_EQ(env.status, 0);
    EXPECT_EQ(krtest::readFile(fromEnv + "/p/p.projkr"), kTask) << env.out << env.err;

    if (!krtest::underWine()) {  // Linux path texts in the configuration file
        RunResult conf = runBatch(home, work, "q\n");
        EXPECT_NE(conf.out.find("已创建项目目录: " + fromConf + "/q\n"), std::string::npos) << conf.out;
        EXPECT_EQ(krtest::readFile(fromConf + "/q/q.projkr"), kTask);
    }
}

TEST_F(BatchMode, NothingIsCreatedWithoutNameTaskFileOrGeometry) {
    // End of input at the name.
    krtest::writeFile(work + "/opt.kr", kTask);
    RunResult noName = runBatch(home, work, "");
    EXPECT_EQ(noName.out, "请输入项目名: ");
    EXPECT_EQ(noName.err, "错误：项目名不能为空\n");

    // No geometry file: the name is asked first.
    TempDir bare;
    krtest::writeFile(bare / "opt.kr", kTask);
    RunResult noGeo = runBatch(home, bare.path(), "p\n");
    EXPECT_EQ(noGeo.status, 0);
    // The task file is settled before geometry files are searched, so its line appears even though
    // the run then stops. With a single .kr file there is no question.
    EXPECT_EQ(noGeo.out, "请输入项目名: \n使用kr文件: opt.kr\n");
    EXPECT_EQ(noGeo.err, "错误：未找到几何文件(.xyz, .gjf, .com, .log)\n");
    EXPECT_EQ(krtest::listDir(bare.path()), std::vector<std::string>{"opt.kr"});

    // No task file.
    TempDir none;
    krtest::writeFile(none / "water.xyz", "g");
    RunResult noTask = runBatch(home, none.path(), "p\n");
    EXPECT_EQ(noTask.err, "错误：未找到.kr文件\n");
    EXPECT_EQ(krtest::listDir(none.path()), std::vector<std::string>{"water.xyz"});

    // A project name that is not valid UTF-8 cannot become a path.
    RunResult bad = runBatch(home, work, "p\xff\n");
    EXPECT_EQ(bad.err.rfind("错误：创建项目失败 - ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "请输入项目名: ");
    // Six entries: four geometry files, skip.XYZ and opt.kr, so no project directory was added.
    EXPECT_EQ(krtest::listDir(work).size(), 6u);
}

TEST_F(BatchMode, FilesystemErrorEndsTheRun) {
    krtest::writeFile(work + "/opt.kr", kTask);
    krtest::writeFile(t / "file", "a regular file");
    // The base is a regular file, so no directory can be made below it. The exit status is 0 even
    // so; the error text is what tells the failure.
    RunResult r = runBatch(home, work, "p\n", {{"KELVRUN_TASK_PATH", t / "file"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("错误：创建项目失败 - ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("项目创建完成"), std::string::npos) << r.out;
    EXPECT_EQ(krtest::readFile(t / "file"), "a regular file");
}

TEST_F(BatchMode, BaseDirectoryEndingInASeparatorGetsNoSecondOne) {
    krtest::writeFile(work + "/opt.kr", kTask);
    // Maps project name to base. The base is relative to the working directory, so the results are
    // read back below work/projects.
    std::map<std::string, std::string> bases = {{"p", "projects/"}};
    if (krtest::underWine()) bases["q"] = "projects\\";  // a file name character on Linux
    for (const auto& [name, base] : bases) {
        RunResult r = runBatch(home, work, name + "\n", {{"KELVRUN_TASK_PATH", base}});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("已创建项目目录: " + base + name + "\n"), std::string::npos) << r.out;
        // The base keeps the separator it was given, while the one before the template file is the
        // platform's own.
        EXPECT_NE(r.out.find("\n项目路径: " + base + name + "\n项目模板文件: " + base + name + krtest::sep() + name +
                             ".projkr\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(krtest::readFile(work + "/projects/" + name + "/" + name + ".projkr"), kTask);
        expectTaskDirectory(work + "/projects", name, "water.xyz", "water");
    }
}

TEST_F(BatchMode, LinuxPathsFromTheConfigurationCanBePastedIntoAShell) {
    KR_SKIP_UNDER_WINE("Linux path texts in the configuration file");
    krtest::writeFile(work + "/opt.kr", kTask);
    krtest::writeFile(work + "/kelvrun.conf", "KELVRUN_TASK_PATH = ~/kr/tasks\n");
    RunResult r = runBatch(home, work, "water20\n");
    EXPECT_EQ(r.status, 0);
    // The tilde has to be expanded to the HOME passed by runBatch, and the messages must show the
    // full path.
    const std::string project = home.path() + "/kr/tasks/water20";
    EXPECT_NE(r.out.find("已创建项目目录: " + project + "\n"), std::string::npos) << r.out;
    const std::string closing = "\n项目路径: " + project + "\n项目模板文件: " + project + "/water20.projkr\n";
    // The min keeps the start position from wrapping below zero when the output is shorter than
    // the expected ending; the comparison then fails and prints the output.
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), closing.size())), closing) << r.out;
    expectTaskDirectory(home.path() + "/kr/tasks", "water20", "water.xyz", "water");
}

TEST_F(BatchMode, NamesThatAreNotOnePathComponentAreRefusedBeforeAnythingIsMade) {
    krtest::writeFile(work + "/opt.kr", kTask);
    const std::string base = t / "base";
    krtest::makeDirs(base);
    struct Case {
        std::string name;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"../escape", "项目名不能包含路径分隔符 / 或 \\"},
        {"a/b", "项目名不能包含路径分隔符 / 或 \\"},
        {"a\\b", "项目名不能包含路径分隔符 / 或 \\"},
        {"/abs", "项目名不能包含路径分隔符 / 或 \\"},
        {".", "项目名不能是 . 或 .."},
        {"..", "项目名不能是 . 或 .."},
    };
    // These names are refused under Windows rules only, so on Linux they are not part of the
    // cases.
    if (krtest::underWine()) {
        for (const std::string name : {"p2 ", "p.", "p2 . "}) cases.push_back({name, "项目名不能以空格或点结尾"});
        for (const std::string name : {"a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b"}) {
            cases.push_back({name, "项目名不能包含 < > : \" | ? * 中的字符"});
        }
    }
    // Listing the parent of base catches a project that lands outside it: "../escape" below base
    // would appear here as "escape".
    const std::vector<std::string> before = krtest::listDir(t.path());
    for (const Case& c : cases) {
        RunResult r = runBatch(home, work, c.name + "\n", {{"KELVRUN_TASK_PATH", base}});
        EXPECT_EQ(r.status, 0);
        // Only the prompt is printed, so the refusal comes before the line naming the task file.
        EXPECT_EQ(r.out, "请输入项目名: ") << c.name;
        EXPECT_EQ(r.err, "错误：创建项目失败 - " + c.reason + "\n") << c.name;
        EXPECT_EQ(krtest::listDir(base), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(krtest::listDir(t.path()), before) << c.name;
    }
    // Names that only look odd are one component and are taken.
    std::vector<std::string> odd = {".p", "p..q"};
    if (!krtest::underWine()) odd.push_back("...");  // ends in a dot: refused on Windows
    for (const std::string& name : odd) {
        RunResult r = runBatch(home, work, name + "\n", {{"KELVRUN_TASK_PATH", base}});
        // Looks for the refusal text alone, because under Wine standard error still carries the
        // messages about links that could not be made.
        EXPECT_EQ(r.err.find("错误：创建项目失败"), std::string::npos) << name << "\n" << r.err;
        EXPECT_NE(r.out.find("\n项目创建完成！\n"), std::string::npos) << name << "\n" << r.out;
        EXPECT_EQ(krtest::readFile(base + "/" + name + "/" + name + ".projkr"), kTask) << name;
    }
}
