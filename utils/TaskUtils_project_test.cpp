// Project tree: task-directory creation and the finders, on real directories
// and symbolic links.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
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

// Gives each test its own tree under root_, kept as text because the functions under test take and
// return strings. The helpers take paths relative to the root and return full ones. The working
// directory is left alone, so tests must pass full paths.
class ProjectTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The canonical form resolves links in the temporary path.
        root_ = Platform::fromFsPath(fs::canonical(utilstest::freshDir("krproj.")));
    }
    void TearDown() override {
        // With an error_code a failed cleanup cannot throw out of TearDown.
        std::error_code ec;
        fs::remove_all(fsPath(root_), ec);
    }
    static fs::path fsPath(const std::string& text) {
        fs::path p;
        // A conversion failure is recorded against the running test and names the text; the helper
        // then goes on with whatever is in p.
        EXPECT_TRUE(Platform::toFsPath(text, p)) << text;
        return p;
    }
    // `rel` uses "/" and lies below the root; parents are created.
    std::string file(const std::string& rel, const std::string& content = "") const {
        const fs::path p = fsPath(root_ + "/" + rel);
        fs::create_directories(p.parent_path());
        // Binary mode keeps line ends as given, so contents can be compared exactly on every
        // platform. An existing file is replaced, which a later test uses to change a geometry
        // file.
        std::ofstream(p, std::ios::binary) << content;
        return root_ + "/" + rel;
    }
    std::string dir(const std::string& rel) const {
        fs::create_directories(fsPath(root_ + "/" + rel));
        return root_ + "/" + rel;
    }
    // False where the platform cannot make links (the test then skips).
    bool link(const std::string& target, const std::string& rel) const {
        std::error_code ec;
        // The target is stored as written and need not exist, so the same helper makes dangling
        // links.
        fs::create_symlink(fs::path(target), fsPath(root_ + "/" + rel), ec);
        return !ec;
    }
    static std::string read(const std::string& path) { return utilstest::readAll(fsPath(path)); }
    // Expected paths are built with joinPath, the function the finders themselves use, so the
    // separators agree. file() and dir() join with "/" instead.
    std::string join(const std::string& name) const { return PathUtils::joinPath(root_, name); }

    std::string root_;
};

// Builds one tree for both finders, because the point lies in where they differ: .hidden and
// onlykr appear only in the matching list.
TEST_F(ProjectTreeTest, TaskDirectoryFindersOnSampleTree) {
    // Created out of order on purpose, so the sorted result below cannot just be the order of
    // creation.
    for (const std::string d : {"b", ".hidden", "a"}) file(d + "/x.kr");
    file("results/y.txt");
    file("onlykr/.kr");              // only ".kr": matching yes, task no
    file("upper/x.KR");              // wrong case: neither
    file("nested/deep/x.kr");        // .kr one level too deep: neither
    dir("dirkr/sub.kr");             // a directory named *.kr counts
    file("top.kr");                  // a file, not a directory
    dir("zdangling");
    // The second link gives zdangling its only .kr entry. Without links that directory stays empty
    // and belongs in neither list.
    const bool links = link("a", "zlink") && link("missing", "zdangling/w.kr");

    std::vector<std::string> tasks = {join("a"), join("b"), join("dirkr")};
    std::vector<std::string> matching = {join(".hidden"), join("a"), join("b"), join("dirkr"), join("onlykr")};
    if (links) {
        // A dangling w.kr is still a name; a link to a directory is followed.
        for (auto* list : {&tasks, &matching}) {
            list->push_back(join("zdangling"));
            list->push_back(join("zlink"));
        }
    }
    EXPECT_EQ(TaskUtils::findTaskDirectories(root_), tasks);
    EXPECT_EQ(TaskUtils::findMatchingDirectories(root_, {"opt"}), matching);
    EXPECT_EQ(TaskUtils::findMatchingDirectories(root_, {}), matching) << "block names do not narrow";

    // Three kinds of unusable root: a missing path, a plain file and text that is not UTF-8. Each
    // must give an empty list and no exception.
    for (const std::string& missing : {root_ + "/none", join("top.kr"), std::string("bad\xff")}) {
        EXPECT_TRUE(TaskUtils::findTaskDirectories(missing).empty()) << missing;
        EXPECT_TRUE(TaskUtils::findMatchingDirectories(missing, {"opt"}).empty()) << missing;
    }
}

// Collect may put a "*.kr" result into results/; only the task file of a
// molecule named "results" makes it a task directory.
TEST_F(ProjectTreeTest, ResultsIsATaskDirectoryOnlyWithResultsKr) {
    file("m1/m1.kr");
    file("results/input_m1.kr");
    dir("results/plot_m1.kr");
    EXPECT_EQ(TaskUtils::findTaskDirectories(root_), std::vector<std::string>{join("m1")});
    EXPECT_EQ(TaskUtils::findMatchingDirectories(root_, {"opt"}), std::vector<std::string>{join("m1")});
    file("other/input_m1.kr");  // any other name counts as before
    file("results/results.kr");
    const std::vector<std::string> all = {join("m1"), join("other"), join("results")};
    EXPECT_EQ(TaskUtils::findTaskDirectories(root_), all);
    EXPECT_EQ(TaskUtils::findMatchingDirectories(root_, {"opt"}), all);
}

// Runs both functions on the same cases, since isProjectDirectory must be true exactly where
// findProjkrFile finds a name.
TEST_F(ProjectTreeTest, ProjkrFinderAndProjectTest) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        std::string expected;  // name found, "" for none
    };
    const std::vector<Case> cases = {
        {{"z.projkr", "a.projkr.old"}, {}, "a.projkr.old"},
        {{"p.projkr"}, {"A.projkr"}, "A.projkr"},        // byte order: "A" before "p"
        {{"notes.txt", "p.PROJKR", "projkr"}, {}, ""},
        {{}, {"x.projkr"}, "x.projkr"},                   // a directory counts
        {{".projkr"}, {}, ".projkr"},
        {{}, {}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string d = dir("case" + std::to_string(n++));
        // d is a full path, but file() and dir() put root_ in front themselves, so the root and
        // its separator are cut off first.
        for (const std::string& f : c.files) file(d.substr(root_.size() + 1) + "/" + f);
        for (const std::string& s : c.dirs) dir(d.substr(root_.size() + 1) + "/" + s);
        EXPECT_EQ(TaskUtils::findProjkrFile(d), c.expected.empty() ? "" : PathUtils::joinPath(d, c.expected))
            << d;
        EXPECT_EQ(TaskUtils::isProjectDirectory(d), !c.expected.empty()) << d;
    }
    // The name would match, but a file is not a directory to search, so both functions must refuse
    // it.
    const std::string plain = file("plain.projkr");
    EXPECT_EQ(TaskUtils::findProjkrFile(plain), "");
    EXPECT_FALSE(TaskUtils::isProjectDirectory(plain));
    EXPECT_EQ(TaskUtils::findProjkrFile(root_ + "/missing"), "");
    EXPECT_FALSE(TaskUtils::isProjectDirectory(root_ + "/missing"));
}

TEST_F(ProjectTreeTest, UniqueKrFileAndScripts) {
    const std::string one = dir("one");
    file("one/water.kr");
    file("one/water.KR");
    file("one/water.kr.bak");
    // Only water.kr may count. If the upper-case name or the .bak file matched as well, there
    // would be more than one hit and the result would be "".
    EXPECT_EQ(TaskUtils::findUniqueKrFile(one), PathUtils::joinPath(one, "water.kr"));
    file("two/a.kr");
    file("two/b.kr");
    // Two candidates give "", the same answer as for none.
    EXPECT_EQ(TaskUtils::findUniqueKrFile(root_ + "/two"), "");
    EXPECT_EQ(TaskUtils::findUniqueKrFile(dir("none")), "");
    EXPECT_EQ(TaskUtils::findUniqueKrFile(root_ + "/missing"), "");

    file("s/b.sh");
    file("s/a.sh");
    file("s/.hidden");
    file("s/B");
    dir("s/sub.sh");
    // Byte order puts "." before upper case and upper case before lower case. The directory sub.sh
    // is left out even though its name looks like a script.
    std::vector<std::string> expected = {".hidden", "B", "a.sh", "b.sh"};
    // dangling.sh is created but never expected, since a link to nothing is not an existing file.
    if (link("a.sh", "s/link.sh") && link("gone", "s/dangling.sh")) {
        expected.push_back("link.sh");  // counts as what it points to
    }
    EXPECT_EQ(TaskUtils::listScripts(root_ + "/s"), expected);
    EXPECT_TRUE(TaskUtils::listScripts(root_ + "/missing").empty());
    EXPECT_TRUE(TaskUtils::listScripts(root_ + "/s/a.sh").empty());
}

// Each case lists the files to create, the one to ask about and the answer. In the a.kr.kr case
// the base name shrinks to "a", so a.xyz is found and the answer is false. A file without an
// extension is looked up under its full name.
TEST_F(ProjectTreeTest, ProjectTemplateKrTest) {
    struct Case {
        std::vector<std::string> files;
        std::string taskFile;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{"water.kr", "water.xyz"}, "water.kr", false},
        {{"opt.kr"}, "opt.kr", true},
        {{"water.kr", "water.log"}, "water.kr", true},   // .log is not looked at
        {{"m.kr", "m.gjf"}, "m.kr", false},
        {{"m.kr", "m.com"}, "m.kr", false},
        {{"a.kr.kr", "a.xyz"}, "a.kr.kr", false},       // every ".kr" is removed
        {{"noext", "noext.xyz"}, "noext", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a directory of its own, since a geometry file left by an earlier case
        // could change the answer of a later one.
        const std::string d = "c" + std::to_string(n++);
        for (const std::string& f : c.files) file(d + "/" + f);
        EXPECT_EQ(TaskUtils::isProjectTemplateKr(root_ + "/" + d + "/" + c.taskFile), c.expected)
            << d << " " << c.taskFile;
    }
    dir("d/x.kr");
    EXPECT_FALSE(TaskUtils::isProjectTemplateKr(root_ + "/d/x.kr")) << "a directory is no task file";
    EXPECT_FALSE(TaskUtils::isProjectTemplateKr(root_ + "/d/missing.kr"));
    // The name x.xyz is taken, but by a directory, so the task file beside it still counts as a
    // template.
    dir("e/x.xyz");
    file("e/x.kr");
    EXPECT_TRUE(TaskUtils::isProjectTemplateKr(root_ + "/e/x.kr")) << "a directory is no geometry file";
}

TEST_F(ProjectTreeTest, CreateTaskDirectoryMakesCopyAndLink) {
    const std::string geometry = file("mols/water.xyz", "3\nwater\n");
    const std::string project = dir("P");
    const std::string projkr = file("P/P.projkr", "$opt\n");
    const std::string taskDir = PathUtils::joinPath(project, "water");

    Console first = captureConsole([&] { TaskUtils::createTaskDirectory(project, geometry, projkr); });
    ASSERT_TRUE(fs::is_directory(fsPath(taskDir)));
    EXPECT_EQ(read(taskDir + "/water.xyz"), "3\nwater\n");
    const fs::path linkPath = fsPath(taskDir + "/water.kr");
    if (Platform::isWindows()) {
        EXPECT_EQ(first.err.rfind("错误：创建符号链接失败: ", 0), 0u) << first.err;
        EXPECT_EQ(first.out, "");
    } else {
        EXPECT_EQ(first.out, "已创建任务：water (符号链接到.projkr)\n");
        EXPECT_EQ(first.err, "");
        ASSERT_TRUE(fs::is_symlink(linkPath));
        EXPECT_EQ(fs::read_symlink(linkPath).string(), "../P.projkr");
        EXPECT_EQ(read(taskDir + "/water.kr"), "$opt\n");
    }

    // Again: only the warning, nothing touched. Where no link could be
    // made the directory still lacks its task file, and the link is tried
    // once more.
    file("mols/water.xyz", "changed");
    Console again = captureConsole([&] { TaskUtils::createTaskDirectory(project, geometry, projkr); });
    if (Platform::isWindows()) {
        EXPECT_EQ(again.err.rfind("错误：创建符号链接失败: ", 0), 0u) << again.err;
        EXPECT_EQ(again.out, "");
    } else {
        EXPECT_EQ(again.out, "警告：目录已存在 " + taskDir + "\n");
        EXPECT_EQ(again.err, "");
    }
    EXPECT_EQ(read(taskDir + "/water.xyz"), "3\nwater\n");

    // A file in the way counts as existing too.
    file("P/busy", "x");
    Console busy = captureConsole([&] { TaskUtils::createTaskDirectory(project, file("mols/busy.log"), projkr); });
    EXPECT_EQ(busy.out, "警告：目录已存在 " + PathUtils::joinPath(project, "busy") + "\n");
}

TEST_F(ProjectTreeTest, CreateTaskDirectoryNamesAndFailures) {
    const std::string project = dir("P");
    const std::string projkr = PathUtils::joinPath(project, "P.projkr");
    file("P/P.projkr", "$opt\n");

    // Only the last dot starts the extension; the project dir may end in a separator.
    Console dotted = captureConsole([&] { TaskUtils::createTaskDirectory(project + "/", file("m/a.b.xyz"), projkr); });
    EXPECT_TRUE(fs::exists(fsPath(project + "/a.b/a.b.xyz")));
    if (!Platform::isWindows()) {
        EXPECT_EQ(dotted.out, "已创建任务：a.b (符号链接到.projkr)\n");
        EXPECT_TRUE(fs::is_symlink(fsPath(project + "/a.b/a.b.kr")));
    }

    // The link cannot be made where the geometry copy already lies: the
    // error names the reason, the directory keeps its copy.
    Console clash = captureConsole([&] { TaskUtils::createTaskDirectory(project, file("m/m.kr", "geo"), projkr); });
    EXPECT_EQ(clash.out, "");
    EXPECT_EQ(clash.err.rfind("错误：创建符号链接失败: ", 0), 0u) << clash.err;
    EXPECT_GT(clash.err.size(), std::string("错误：创建符号链接失败: \n").size());
    EXPECT_EQ(read(project + "/m/m.kr"), "geo");

    // A missing geometry file: the error names the stem; no directory is
    // left half made, and nothing of the attempt stays.
    const auto entries = [&] {
        return std::distance(fs::directory_iterator(fsPath(project)), fs::directory_iterator());
    };
    const auto made = entries();
    Console missing =
        captureConsole([&] { TaskUtils::createTaskDirectory(project, root_ + "/m/ghost.xyz", projkr); });
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("错误：创建任务 ghost 失败 - ", 0), 0u) << missing.err;
    EXPECT_NE(missing.err.find("ghost.xyz"), std::string::npos) << missing.err;
    EXPECT_EQ(entries(), made);

    // Text that is not UTF-8 is reported the same way and creates nothing.
    const auto before = std::distance(fs::directory_iterator(fsPath(project)), fs::directory_iterator());
    Console bad = captureConsole([&] { TaskUtils::createTaskDirectory(project, root_ + "/m/bad\xff.xyz", projkr); });
    EXPECT_EQ(bad.err.rfind("错误：创建任务 bad\xff 失败 - ", 0), 0u) << bad.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(fsPath(project)), fs::directory_iterator()), before);
}

TEST_F(ProjectTreeTest, CollectGeometryFiles) {
    const std::string work = dir("w");
    // Decoys among the names: x.XYZ has the wrong case, x.xyz.bak ends in another extension, xyz
    // has no dot and d.kr is no geometry type. The bare ".xyz" is wanted, since the whole name
    // counts as its extension.
    for (const std::string f : {"x.XYZ", "x.xyz.bak", "x.log", "a.xyz", "b.gjf", "c.com", ".xyz", "xyz", "d.kr", "B.xyz"}) {
        file("w/" + f);
    }
    // A directory with a geometry name is expected in the result, as entries are picked by name
    // only.
    dir("w/y.gjf");
    std::vector<std::string> got;
    Console c = captureConsole([&] { got = TaskUtils::collectGeometryFiles(work); });
    // Linux takes the names sorted bytewise; Windows in its listing's order.
    if (Platform::isWindows()) std::sort(got.begin(), got.end());
    std::vector<std::string> expected;
    for (const std::string f : {".xyz", "B.xyz", "a.xyz", "b.gjf", "c.com", "x.log", "y.gjf"}) {
        expected.push_back(work + utilstest::sep + f);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");

    // A directory text that already ends in a separator must not get another, or the returned path
    // would contain "//".
    const std::string slash = work + "/";
    Console s = captureConsole([&] { got = TaskUtils::collectGeometryFiles(slash); });
    EXPECT_EQ(std::count(got.begin(), got.end(), slash + "a.xyz"), 1) << "no second separator";

    Console none = captureConsole([&] { got = TaskUtils::collectGeometryFiles(dir("empty")); });
    EXPECT_TRUE(got.empty());
    // An empty directory was read without trouble, so the message is the one about missing
    // geometry files and not a file-system error.
    EXPECT_EQ(none.err, "错误：未找到几何文件(.xyz, .gjf, .com, .log)\n");

    for (const std::string& bad : {root_ + "/missing", std::string("bad\xff")}) {
        Console m = captureConsole([&] { got = TaskUtils::collectGeometryFiles(bad); });
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(m.err.rfind("文件系统错误: ", 0), 0u) << m.err;
        // Exactly one kind of message may appear: a directory that could not be read must not also
        // be reported as holding no geometry files.
        EXPECT_EQ(m.err.find("未找到几何文件"), std::string::npos) << m.err;
    }
}

}  // namespace
