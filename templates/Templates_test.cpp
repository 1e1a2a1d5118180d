// Template library: loading, categories, name rules, listings, walk errors.
#include "templates/Templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "utils/Platform.h"

namespace fs = std::filesystem;
using krkit::TaskTemplate;
using krkit::TemplateManager;

namespace {

// A scratch directory holding one template tree; removed afterwards.
class TemplateTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix makes it unlikely that two runs share a directory.
        base = fs::temp_directory_path() / ("krtmpl." + std::to_string(rd()));
        fs::create_directories(base);
        root = base / "kr_templates";
        fs::create_directories(root);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of the fixture.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Writes one file below root, creating its parent directories first. Binary mode keeps line
    // feeds as given on Windows, and the temporary stream closes at the end of the statement, so
    // the content is written out before a manager reads it.
    void put(const std::string& relative, const std::string& content) {
        const fs::path p = root / fs::u8path(relative);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string rootText() const { return Platform::fromFsPath(root); }

    // Returns the first template of that name in load order, or null. The pointer goes into the
    // manager's own vector, so it holds only while the manager lives and is not loaded again.
    const TaskTemplate* find(const TemplateManager& m, const std::string& name) {
        for (const TaskTemplate& t : m.getTemplates()) {
            if (t.getName() == name) return &t;
        }
        return nullptr;
    }
    std::vector<std::string> names(const TemplateManager& m) {
        std::vector<std::string> out;
        for (const TaskTemplate& t : m.getTemplates()) out.push_back(t.getName());
        // Sorted so that comparisons do not depend on the order in which the file system lists
        // entries.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path base;
    fs::path root;
};

// A final line feed does not produce an extra empty element, but blank lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(TaskTemplateTest, FieldsVariablesAndBlocks) {
    // One text covers several rules: a placeholder in the define section, one with blanks inside
    // the brackets, two that differ only in case, a comment between blocks and a repeated block
    // name.
    const std::string text =
        "#!/usr/bin/kelvrun\n"
        "define:\n  func: [x]\n"
        "$opt\n    %keywords \"opt [func]/[ bset ] [inputname]\"\n\n# dropped\n"
        "$freq\n    %source opt\n"
        "$opt\n    %keywords \"[Func]\"\n";
    const TaskTemplate t("name", text, "dft");
    EXPECT_EQ(t.getName(), "name");
    EXPECT_EQ(t.getCategory(), "dft");
    EXPECT_EQ(t.getContent(), text);
    EXPECT_EQ(t.render(), text);
    // "bset" loses its inner blanks, "Func" and "func" stay separate, "x" comes from the define
    // section, and "inputname" is left out as reserved. Upper case sorts first because the order
    // is bytewise.
    EXPECT_EQ(t.getVariables(), (std::vector<std::string>{"Func", "bset", "func", "x"}));
    // A later block of the same name wins.
    EXPECT_EQ(t.getTaskBlocks().size(), 2u);
    // The stored block keeps its "$" header line but not the line feed at its end.
    EXPECT_EQ(t.getTaskBlocks().at("opt"), "$opt\n    %keywords \"[Func]\"");
    EXPECT_EQ(t.getTaskBlocks().at("freq"), "$freq\n    %source opt");

    const TaskTemplate empty("e", "", "General");
    EXPECT_TRUE(empty.getVariables().empty());
    EXPECT_TRUE(empty.getTaskBlocks().empty());

    EXPECT_EQ(TaskTemplate::joinStrings({}, ", "), "");
    EXPECT_EQ(TaskTemplate::joinStrings({"a"}, ", "), "a");
    // An empty part still gets its separators, so two of them meet in the middle.
    EXPECT_EQ(TaskTemplate::joinStrings({"a", "", "b"}, "--"), "a----b");
}

TEST_F(TemplateTree, NamesCategoriesAndSkippedEntries) {
    put("opt.kr", "$opt\n    %keywords \"[func]\"\n");
    put("dft/freq.kr", "$freq\n");
    put("basis/dft/sp.kr", "");
    put("deep/kr_templates/inner.kr", "");  // named like the root: General
    put("up/OPT.KR", "");  // own directories: the Windows file system folds case
    put("mixed/opt.Kr", "");
    // Only the last extension is cut, so the name keeps its inner dot.
    put("opt.dense.kr", "");
    put(".kr", "[v]");
    put("old.kr/nested.kr", "");  // a directory named *.kr is walked, not loaded
    put("x/DFT/upper.kr", "");
    put("notes.txt", "");
    put("vars.yaml", "");

    testing::internal::CaptureStderr();
    const TemplateManager m(rootText());
    // None of the entries passed over for their extension may cause a message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Eight of the twelve files load. OPT.KR and opt.Kr are missing because extensions are
    // compared case-sensitively, and the .txt and .yaml files because only .kr is asked for.
    EXPECT_EQ(names(m), (std::vector<std::string>{"", "freq", "inner", "nested", "opt",
                                                  "opt.dense", "sp", "upper"}));
    EXPECT_EQ(find(m, "opt")->getCategory(), "General");
    EXPECT_EQ(find(m, "opt")->getVariables(), std::vector<std::string>{"func"});
    EXPECT_EQ(find(m, "freq")->getCategory(), "dft");
    EXPECT_EQ(find(m, "sp")->getCategory(), "dft");
    EXPECT_EQ(find(m, "inner")->getCategory(), "General");
    EXPECT_EQ(find(m, "")->getCategory(), "General");
    EXPECT_EQ(find(m, "")->getVariables(), std::vector<std::string>{"v"});
    EXPECT_EQ(find(m, "nested")->getCategory(), "old.kr");
    EXPECT_EQ(find(m, "upper")->getCategory(), "DFT");

    // Only direct parents of loaded files appear. "basis", "deep" and "x" hold just
    // subdirectories, and "up" and "mixed" hold no file with a matching extension.
    EXPECT_EQ(m.getCategories(), (std::vector<std::string>{"DFT", "General", "dft", "old.kr"}));
    const std::vector<TaskTemplate> dft = m.getTemplatesByCategory("dft");
    // freq from dft and sp from basis/dft share one group, since the category is a bare directory
    // name.
    ASSERT_EQ(dft.size(), 2u);
    EXPECT_TRUE(m.getTemplatesByCategory("Dft").empty());
    // The union over all templates: "func" from opt.kr and "v" from .kr.
    EXPECT_EQ(m.getAllVariables(), (std::vector<std::string>{"func", "v"}));
}

TEST_F(TemplateTree, TrailingSeparatorMakesRootNameTheCategory) {
    put("opt.kr", "");
    put("kr_templates/sub.kr", "");
    // With the slash the path's filename is empty, so no parent name equals it and General is
    // never used. The file in the root and the one in the nested directory of the same name then
    // fall into one category.
    const TemplateManager m(rootText() + "/");
    ASSERT_EQ(m.getTemplates().size(), 2u);
    EXPECT_EQ(find(m, "opt")->getCategory(), "kr_templates");
    EXPECT_EQ(find(m, "sub")->getCategory(), "kr_templates");
}

// Depth-first in the file system's own order, without sorting (Windows).
static void expectedOrder(const fs::path& dir, std::vector<std::string>& out) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = Platform::fromFsPath(e.path().filename());
        // Directories are not filtered out here, so this serves only trees without a directory
        // named *.kr. A file named just ".kr" fails the size test.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".kr") == 0) {
            out.push_back(name.substr(0, name.size() - 3));
        }
        // Descends right after the entry is met, before its later siblings, and leaves symlinked
        // directories alone as the walk does.
        if (e.is_directory() && !e.is_symlink()) expectedOrder(e.path(), out);
    }
}

TEST_F(TemplateTree, DepthFirstLoadOrderAndDuplicateNames) {
    for (const char* f : {"a/a1.kr", "a/a2.kr", "a/b/b1.kr", "a/b/e/e1.kr", "a/a3.kr", "z1.kr",
                          "z2.kr", "m/m1.kr", "m/m2.kr", "q/r/s/s1.kr", "z3.kr"}) {
        put(f, "");
    }
    put("c/opt.kr", "one");
    put("d/opt.kr", "two");
    const TemplateManager m(rootText());
    std::vector<std::string> expected;
    if (Platform::isWindows()) {
        // Windows order is whatever the file system returns, so the expectation is read from the
        // same tree instead of being written out.
        expectedOrder(root, expected);
    } else {
        // Linux takes each directory's names sorted bytewise, so a run repeats.
        expected = {"a1", "a2", "a3", "b1", "e1", "opt", "opt", "m1", "m2", "s1", "z1", "z2", "z3"};
    }
    // Read directly rather than through names(), which would sort and hide the load order.
    std::vector<std::string> got;
    for (const TaskTemplate& t : m.getTemplates()) got.push_back(t.getName());
    EXPECT_EQ(got, expected);
    // Both opt templates are kept, each with its own category.
    EXPECT_EQ(m.getTemplatesByCategory("c").at(0).getContent(), "one");
    EXPECT_EQ(m.getTemplatesByCategory("d").at(0).getContent(), "two");
}

// Each category's templates are exactly the library's templates of that
// category in load order, and the categories exactly the distinct ones,
// sorted; also after loadTemplates has appended the tree a second time.
TEST_F(TemplateTree, CategoryGroupsAreTheLoadOrderFiltered) {
    for (const char* f : {"dft/a.kr", "basis/dft/b.kr", "Q/c.kr", "kr_templates/d.kr", "e.kr",
                          "dft/f.kr", "x/dft/g.kr", "x/h.kr", "basis/i.kr"}) {
        // Each file's content is its own relative path, so getContent tells which file a template
        // came from.
        put(f, f);
    }
    TemplateManager m(rootText());
    // The second pass checks the doubled library: 18 templates from 9 files, with the same five
    // categories.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        std::vector<std::string> distinct;
        for (const TaskTemplate& t : m.getTemplates()) distinct.push_back(t.getCategory());
        std::sort(distinct.begin(), distinct.end());
        // unique drops only neighbouring duplicates, so the sort must come first.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(m.getCategories(), distinct);
        EXPECT_EQ(distinct, (std::vector<std::string>{"General", "Q", "basis", "dft", "x"}));

        for (const std::string& category : distinct) {
            std::vector<std::string> want, got;
            for (const TaskTemplate& t : m.getTemplates()) {
                // Filtering the full list gives the expected group independently of the index map
                // that getTemplatesByCategory uses.
                if (t.getCategory() == category) want.push_back(t.getContent());
            }
            for (const TaskTemplate& t : m.getTemplatesByCategory(category)) {
                EXPECT_EQ(t.getCategory(), category);
                got.push_back(t.getContent());
            }
            EXPECT_EQ(got, want) << category;
        }
        // Four files have a direct parent named dft: a, b, f and g. That gives 4 in the first pass
        // and 8 in the second.
        EXPECT_EQ(m.getTemplatesByCategory("dft").size(), 4u * pass);
        EXPECT_TRUE(m.getTemplatesByCategory("Dft").empty());
        EXPECT_TRUE(m.getTemplatesByCategory("").empty());
        m.loadTemplates();
    }
}

TEST_F(TemplateTree, SymlinkedDirectoryIsNotDescended) {
    put("real/r.kr", "");
    std::error_code ec;
    fs::create_directory_symlink(root / "real", root / "link", ec);
    // Creating a symlink can fail for lack of rights or support; the test is then skipped, not
    // failed.
    if (ec || !fs::is_symlink(root / "link")) GTEST_SKIP() << "no directory symlinks here";
    const TemplateManager m(rootText());
    // Following the link would load r.kr a second time, under the category "link".
    ASSERT_EQ(m.getTemplates().size(), 1u);
    EXPECT_EQ(m.getTemplates()[0].getCategory(), "real");
}

TEST_F(TemplateTree, MissingOrFileDirectoryGivesMessageAndEmptyLibrary) {
    // A regular file, used below both as the template directory itself and as a parent component
    // of one.
    put("plain", "x");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {rootText() + "/missing", rootText() + "/missing"},
        {rootText() + "/plain", rootText() + "/plain"},
        {rootText() + "/plain/below", rootText() + "/plain/below"},
        {"", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const TemplateManager m(c.first);
        std::string quoted;
        // Repeats the escaping rule by hand, so the expected text is also right on Windows, where
        // the path may contain backslashes.
        for (char ch : c.second) {
            if (ch == '\\' || ch == '"') quoted += '\\';
            quoted += ch;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "模板目录不存在: \"" + quoted + "\"\n")
            << c.first;
        EXPECT_TRUE(m.getTemplates().empty());
        EXPECT_TRUE(m.getCategories().empty());
    }
}

TEST_F(TemplateTree, QuotedPathEscapesQuotesAndBackslashes) {
    const std::string dir = rootText() + "/no \"such\" dir";
    testing::internal::CaptureStderr();
    const TemplateManager m(dir);
    const std::string err = testing::internal::GetCapturedStderr();
    // Checks only the end of the message, since the start holds the scratch path. The inner quotes
    // must carry a backslash and the closing one must not.
    EXPECT_NE(err.find("no \\\"such\\\" dir\"\n"), std::string::npos) << err;
}

TEST(TemplateWalk, InvalidUtf8DirectoryIsAWalkError) {
    // The bytes ff and fe never occur in valid UTF-8, so the conversion is refused before the file
    // system is asked.
    EXPECT_THROW(TemplateManager m(std::string("bad\xff\xfe")), krkit::TemplateWalkError);
}

TEST_F(TemplateTree, EntryWithUnconvertibleNameIsReportedAndSkipped) {
    put("good.kr", "");
    const fs::path bad = root / std::string("bad\xff.kr");
    { std::ofstream(bad, std::ios::binary) << ""; }
    // A file system may refuse the name or store it in changed form. The directory is listed again
    // to learn what is really there, because without a bad name there is nothing to test.
    bool badNameExists = false;
    for (const auto& e : fs::directory_iterator(root)) {
        if (!Platform::isValidUtf8(Platform::fromFsPath(e.path()))) badNameExists = true;
    }
    if (!badNameExists) GTEST_SKIP() << "the file system stored a valid name";
    testing::internal::CaptureStderr();
    const TemplateManager m(rootText());
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a test for "starts with"; the invalid bytes of the path are not
    // compared.
    EXPECT_EQ(err.rfind("加载模板失败 \"", 0), 0u) << err;
    // The good file must load whether it comes before or after the bad one, which shows that the
    // walk goes on.
    ASSERT_EQ(m.getTemplates().size(), 1u);
    EXPECT_EQ(m.getTemplates()[0].getName(), "good");
}

TEST_F(TemplateTree, Listings) {
    put("opt.kr", "");
    put("dft/freq.kr", "");

    const TemplateManager m(rootText());
    testing::internal::CaptureStdout();
    // The listing functions take a non-const reference but call only const getters, so the cast
    // changes nothing in m.
    krkit::listTemplates(const_cast<TemplateManager&>(m));
    std::vector<std::string> l = lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "可用模板:");
    // The heading stays in place and only the entries are sorted, because load order differs
    // between platforms.
    std::sort(l.begin() + 1, l.end());
    EXPECT_EQ(l[1], "  freq (dft)");
    EXPECT_EQ(l[2], "  opt (General)");

    testing::internal::CaptureStdout();
    krkit::listTemplatesByCategory(const_cast<TemplateManager&>(m));
    // Compared exactly, since categories come sorted and each holds one template here. The blank
    // line follows the last group too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "General:\n  opt\n\ndft:\n  freq\n\n");
}

TEST_F(TemplateTree, ListingsOfAnEmptyLibrary) {
    // The directory exists but has no files, so the empty library comes from a completed walk, not
    // from a missing root.
    TemplateManager m(rootText());
    testing::internal::CaptureStdout();
    krkit::listTemplates(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "未找到任何模板文件。\n");
    testing::internal::CaptureStdout();
    krkit::listTemplatesByCategory(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "未找到任何模板文件。\n");
}

TEST_F(TemplateTree, EmptyNameIsListedWithItsCategory) {
    put("sub/.kr", "");
    TemplateManager m(rootText());
    testing::internal::CaptureStdout();
    krkit::listTemplates(m);
    // Three blanks: two for the indent, then the empty name, then the one before the parenthesis.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "可用模板:\n   (sub)\n");
}
