// Variable templates, the console key reader and the template selector,
// driven with keys and answer lines fed through std::cin.
#include "templates/Interactive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "utils/Platform.h"

namespace fs = std::filesystem;
using krkit::InteractiveTemplateSelector;
using krkit::TemplateManager;
using krkit::TerminalUtils;
using krkit::VariableTemplate;
using krkit::VariableTemplateManager;
using Vars = std::map<std::string, std::string>;

namespace {

// ---- parseFromYaml ----

struct YamlCase {
    // Names the case in a failure message, since all cases run through the same three checks.
    const char* what;
    std::string content;
    std::string name;
    std::string description;
    Vars vars;
};

TEST(VariableTemplateParse, Cases) {
    const std::vector<YamlCase> cases = {
        {"typical", "name: \"DFT基础设置\"\ndescription: \"用于DFT计算的基本变量\"\nvariables:\n"
                    "  func: \"B3LYP\"\n  basis: \"6-31G(d)\"\n",
         "DFT基础设置", "用于DFT计算的基本变量", {{"func", "B3LYP"}, {"basis", "6-31G(d)"}}},
        {"crlf twin", "name: \"DFT\"\r\ndescription: d\r\nvariables:\r\n  func: 'B3LYP'\r\n",
         "DFT", "d", {{"func", "B3LYP"}}},
        {"bom hides the first key", "\xEF\xBB\xBFname: x\nvariables:\n  a: 1\n", "", "",
         {{"a", "1"}}},
        {"only a map", "variables:\n  a: 1\n", "", "", {{"a", "1"}}},
        {"description after the map is lost", "variables:\n  a: 1\ndescription: late\n", "", "",
         {{"a", "1"}}},
        {"second variables: is lost, indented name: then read",
         "variables:\n  a: 1\nvariables:\n  b: 2\n  name: n2\n", "n2", "", {{"a", "1"}}},
        {"blank and comment lines keep the map open",
         "variables:\n  a: 1\n\n# note\n   # indented note\n  b: 2\n", "", "",
         {{"a", "1"}, {"b", "2"}}},
        {"trailing comment stays in the value", "variables:\n  a: 1 # one\n", "", "",
         {{"a", "1 # one"}}},
        {"quotes: mixed stay, inner stay, key keeps its quotes",
         "variables:\n  a: \"x'\n  b: 'y\"'\n  \"c\": \"say \"hi\"\"\n  d: \"\n", "", "",
         {{"a", "\"x'"}, {"b", "y\""}, {"\"c\"", "say \"hi\""}, {"d", "\""}}},
        {"first colon splits, empty value, no key, no colon",
         "variables:\n  url: http://x:80\n  e:\n  : v\n  nocolon\n", "", "",
         {{"url", "http://x:80"}, {"e", ""}}},
        {"deeper indentation is no nesting", "variables:\n  a:\n    b: 2\n\t c: 3\n", "", "",
         {{"a", ""}, {"b", "2"}, {"c", "3"}}},
        {"later duplicate wins; later name: wins",
         "name: one\nname: two\nvariables:\n  a: 1\n  a: 2\n", "two", "", {{"a", "2"}}},
        {"variables: with a comment behind it is no map", "variables: # map\n  a: 1\n", "", "",
         {}},
        {"tabs around keys and values", "name:\tn\t\nvariables:\n\tk\t:\t v \t\n", "n", "",
         {{"k", "v"}}},
        {"indented top-level lines count outside the map", "  name: 'x'\n  description: \"\"\n",
         "x", "", {}},
        {"empty", "", "", "", {}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
    for (const YamlCase& c : cases) {
        const VariableTemplate t = VariableTemplate::parseFromYaml(c.content);
        EXPECT_EQ(t.getName(), c.name) << c.what;
        EXPECT_EQ(t.getDescription(), c.description) << c.what;
        EXPECT_EQ(t.getVariables(), c.vars) << c.what;
    }
}

// ---- directory scratch space ----

class Scratch : public ::testing::Test {
protected:
    // The random suffix keeps runs apart in the shared temporary directory. The template library
    // is a subdirectory, so files that a test writes directly into base are not picked up as
    // templates.
    void SetUp() override {
        std::random_device rd;
        base = fs::temp_directory_path() / ("krsel." + std::to_string(rd()));
        fs::create_directories(base);
        root = base / "tpl";
        fs::create_directories(root);
    }
    void TearDown() override {
        // Clean-up problems go into ec and are ignored, so they do not fail a test. Owner rights
        // are added first because remove_all needs them to empty the directory.
        std::error_code ec;
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base, ec);
    }
    // Writes a library file below root and creates the directories on the way, so "A/opt.kr" also
    // makes the category A.
    void put(const std::string& relative, const std::string& content) {
        const fs::path p = root / fs::u8path(relative);
        fs::create_directories(p.parent_path());
        // Binary mode keeps "\n" and "\r\n" as written on every platform. The temporary stream
        // closes at the end of the statement, so the content can be read back right away.
        std::ofstream(p, std::ios::binary) << content;
    }
    // Gives the path in the string form that the managers and the file name prompt take.
    std::string text(const fs::path& p) const { return Platform::fromFsPath(p); }
    // Reads without newline translation, so the tests compare the exact bytes that were written. A
    // file that cannot be opened gives an empty string.
    std::string read(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path base;
    fs::path root;
};

using VariableTemplateLoad = Scratch;

// upper.YAML is left out because the extension is compared with its case. A file without name:
// takes its own name minus the last extension only, so opt.b3lyp.yaml becomes opt.b3lyp, while
// named.yml uses the name given inside.
TEST_F(VariableTemplateLoad, TakesYamlAndYmlByExactExtensionAndNamesByStem) {
    put("a/opt.b3lyp.yaml", "variables:\n  func: B3LYP\n");
    put("b/c/named.yml", "name: 'given'\nvariables:\n  x: 1\n");
    put("upper.YAML", "name: upper\n");
    put("other.txt", "name: other\n");
    put("t.kr", "$opt\n");
    fs::create_directories(root / "dir.yaml");  // a directory with that name is skipped

    const VariableTemplateManager m(text(root));
    std::vector<std::string> names;
    for (const VariableTemplate& t : m.getTemplates()) names.push_back(t.getName());
    // Sorted because this test is about which files are taken, not about the order of the walk.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"given", "opt.b3lyp"}));
}

TEST_F(VariableTemplateLoad, SameNameTwiceBothLoadedInWalkOrder) {
    put("one.yaml", "name: dup\nvariables:\n  v: 1\n");
    put("two.yaml", "name: dup\nvariables:\n  v: 2\n");
    const VariableTemplateManager m(text(root));
    ASSERT_EQ(m.getTemplates().size(), 2u);
    EXPECT_EQ(m.getTemplates()[0].getName(), "dup");
    EXPECT_EQ(m.getTemplates()[1].getName(), "dup");
    // Different values show that two files were loaded, not one of them twice. Which comes first
    // is left open.
    EXPECT_NE(m.getTemplates()[0].getVariables(), m.getTemplates()[1].getVariables());
}

// A missing directory and a path that is a plain file both count as an empty library: no exception
// and no message.
TEST_F(VariableTemplateLoad, MissingDirectoryOrFileGivesNothingSilently) {
    testing::internal::CaptureStderr();
    const VariableTemplateManager missing(text(base / "nope"));
    put("file", "x");
    const VariableTemplateManager notDir(text(root / "file"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(missing.getTemplates().empty());
    EXPECT_TRUE(notDir.getTemplates().empty());
}

// The byte 0xFF cannot occur in UTF-8. A directory name that cannot be converted throws, unlike
// one that merely does not exist.
TEST_F(VariableTemplateLoad, InvalidUtf8DirectoryIsAWalkError) {
    EXPECT_THROW(VariableTemplateManager("bad\xff"), krkit::TemplateWalkError);
}

// One bad file name costs only that file: it is reported on stderr, and the good one beside it is
// still loaded.
TEST_F(VariableTemplateLoad, UnconvertibleNameReportedAndSkipped) {
    if (Platform::isWindows()) GTEST_SKIP() << "file names are UTF-16 there";
    put("good.yaml", "name: good\n");
    {
        std::ofstream(root / fs::path(std::string("bad\xff.yaml")), std::ios::binary) << "name: bad\n";
    }
    testing::internal::CaptureStderr();
    const VariableTemplateManager m(text(root));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(m.getTemplates().size(), 1u);
    EXPECT_EQ(m.getTemplates()[0].getName(), "good");
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(err.rfind("加载变量模板失败 \"", 0), 0u) << err;
    EXPECT_NE(err.find("bad\xff.yaml\": "), std::string::npos) << err;
}

// Files and directories are sorted together by byte value, and a directory is walked at its place
// in that order. B comes before a because upper case sorts first; then b yields a/x, c and y, and
// z comes last.
TEST_F(VariableTemplateLoad, LinuxWalksEachDirectorySortedByName) {
    if (Platform::isWindows()) GTEST_SKIP() << "Windows keeps its listing's order";
    for (const char* f : {"z.yaml", "b/y.yml", "B.yaml", "b/a/x.yaml", "a.yml", "b/c.yaml"}) {
        put(f, "variables:\n  v: 1\n");
    }
    const VariableTemplateManager m(text(root));
    std::vector<std::string> names;
    for (const VariableTemplate& t : m.getTemplates()) names.push_back(t.getName());
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "x", "c", "y", "z"}));
}

// ---- scroll rule ----

TEST(TerminalScroll, Rule) {
    struct C { int cursor, count, offset, page, expected; };
    // The fields are cursor, count, offset, page and the expected offset. Cursor 20 with offset 0
    // and page 20 needs 20 - 20 + 1 = 1. Cursor 10 lies inside a window at 9, but 25 rows allow at
    // most offset 25 - 20 = 5. Five rows fit on one page, so offset 4 falls back to 0.
    const C cases[] = {
        {0, 25, 0, 20, 0},  {19, 25, 0, 20, 0}, {20, 25, 0, 20, 1},  {24, 25, 0, 20, 5},
        {3, 25, 5, 20, 3},  {10, 25, 9, 20, 5}, {0, 0, 0, 20, 0},    {2, 5, 4, 20, 0},
        {7, 10, 0, 3, 5},   {5, 10, 5, 3, 5},
    };
    for (const C& c : cases) {
        // A copy, because the function changes the offset through a reference and the failure
        // message still prints the starting value.
        int offset = c.offset;
        TerminalUtils::updateScrollOffset(c.cursor, c.count, offset, c.page);
        EXPECT_EQ(offset, c.expected) << c.cursor << "/" << c.count << " from " << c.offset;
    }
}

// ---- console redirection ----

// Feeds `input` to std::cin and collects std::cout while alive.
class Console {
public:
    // Swaps the stream buffers, so code that uses std::cin and std::cout works unchanged. An end
    // of input reached in an earlier test must not carry over, hence the clear.
    explicit Console(const std::string& input) : in_(input) {
        oldIn_ = std::cin.rdbuf(in_.rdbuf());
        oldOut_ = std::cout.rdbuf(out_.rdbuf());
        std::cin.clear();
    }
    // The old buffers go back before in_ and out_ are destroyed; otherwise the global streams
    // would be left pointing at dead buffers.
    ~Console() {
        std::cin.rdbuf(oldIn_);
        std::cout.rdbuf(oldOut_);
        std::cin.clear();
    }
    std::string output() const { return out_.str(); }

private:
    std::istringstream in_;
    std::ostringstream out_;
    // The replaced buffers are not owned, only remembered until the destructor puts them back.
    std::streambuf* oldIn_;
    std::streambuf* oldOut_;
};

TEST(TerminalKeys, PrefixesAndEscapeSequences) {
    // 0xE0 is the prefix 224, and the letters are the second codes: H is 72, P is 80, K is 75, Q
    // is 81 and M is 77. The zero prefix is built as a std::string because a NUL inside a literal
    // would end it. The terminal sequences after them must give the same key codes.
    Console c(std::string("\xE0H\xE0P") + std::string(1, '\0') + "M" + "\xE0K" + "\xE0Q" +
              "\x1b[A\x1b[B\x1bOC" + "x\n\r " + "\x1b");
    // The lone escape byte at the end comes out as 27, and from then on repeated reads keep giving
    // kKeyEof.
    const int expected[] = {krkit::kKeyUp, krkit::kKeyDown, krkit::kKeyRight, krkit::kKeyLeft,
                            krkit::kKeyPageDown, krkit::kKeyUp, krkit::kKeyDown, krkit::kKeyRight,
                            'x', '\n', '\r', ' ', 27, krkit::kKeyEof, krkit::kKeyEof};
    for (int e : expected) EXPECT_EQ(TerminalUtils::getChar(), e);
}

// A prefixed key is never the letter of its second code: Page Down (224 81)
// is no "Q", Insert (224 82) no "R", F1 (0 59) no ";".
TEST(TerminalKeys, PagingKeysAndOtherPrefixedKeys) {
    // The second codes Q, I, G and O are 81, 73, 71 and 79. Home and End are fed in two spellings
    // each. The closing q must arrive as itself, so no tail of a sequence may be left over as a
    // letter.
    Console c(std::string("\xE0Q\xE0I\xE0G\xE0O\xE0R\xE0S") + std::string(1, '\0') + ";" +
              "\x1b[6~\x1b[5~\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[2~\x1b[3~\x1b[15~\x1bOPq");
    const int expected[] = {krkit::kKeyPageDown, krkit::kKeyPageUp, krkit::kKeyHome, krkit::kKeyEnd,
                            krkit::kKeyNone,     krkit::kKeyNone,   krkit::kKeyNone, krkit::kKeyPageDown,
                            krkit::kKeyPageUp,   krkit::kKeyHome,   krkit::kKeyEnd,  krkit::kKeyHome,
                            krkit::kKeyEnd,      krkit::kKeyNone,   krkit::kKeyNone, 'q',
                            krkit::kKeyEof};
    for (int e : expected) EXPECT_EQ(TerminalUtils::getChar(), e);
}

// moveCursor sends the row before the column, so (3, 14) becomes 3;14.
TEST(TerminalKeys, CursorSequences) {
    Console c("");
    TerminalUtils::hideCursor();
    TerminalUtils::showCursor();
    TerminalUtils::moveCursor(3, 14);
    EXPECT_EQ(c.output(), "\x1b[?25l\x1b[?25h\x1b[3;14H");
}

// ---- the selector ----

const char* const kListHelp =
    "\n操作说明:\n  ↑/↓  移动光标\n  Space 选择/取消模板\n  p     预览已选模板\n"
    "  v     设置变量\n  t     选择变量模板\n  Enter 生成任务文件\n  q     退出\n";

// Adds a working directory to the scratch space: the selector resolves a relative answer such as
// "run" against it, so generated files land in base.
class Selector : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        cwd = fs::current_path();
        fs::current_path(base);
    }
    void TearDown() override {
        // The scratch directory must not be the current one when it is removed, so the old
        // directory comes back first.
        fs::current_path(cwd);
        Scratch::TearDown();
    }
    // Runs the key loop over `input`; gives the screens.
    std::string drive(const std::string& input) {
        // Everything is built anew for each run, so no marks or values carry over between calls.
        // The input needs no closing q, since its end stops the loop as well.
        TemplateManager m(text(root));
        InteractiveTemplateSelector s(m, text(root));
        Console c(input);
        s.run();
        return c.output();
    }
    fs::path cwd;
};

// Checks the list screen first, then the order of the marks while the cursor moves over the rows.
TEST_F(Selector, ListShowsCategoriesSortedAndMarksInOrder) {
    put("B/sp.kr", "$sp\n%keywords\n  ! [func]\n");
    put("A/opt.kr", "$opt\n%keywords\n  ! [func] [basis] [inputname]\n");
    put("A/freq.kr", "$freq\n%keywords\n  ! freq\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    {
        Console c("");
        s.displayTemplateList();
        const std::string out = c.output();
        // The clearing sequence is expected at the very start of the output, except on Windows.
        EXPECT_EQ(out.find("\x1b[H\x1b[2J") == 0 || Platform::isWindows(), true);
        EXPECT_NE(out.find("=== KelvRun 交互式模板选择器 ===\n\n已选择的模板 (0):\n  (无)\n"
                           "\n可用模板 (1/3):\n"),
                  std::string::npos);
        // A's templates first (load order inside A is the file system's).
        const std::size_t sp = out.find("    sp (B) [变量: 1]\n");
        ASSERT_NE(sp, std::string::npos);
        EXPECT_NE(out.find(" (A)"), std::string::npos);
        EXPECT_LT(out.find(" (A)"), sp);
        EXPECT_EQ(out.substr(out.size() - std::string(kListHelp).size()), kListHelp);
    }
    // Mark all three in list order, then unmark the middle one.
    std::vector<std::string> order;
    // The third move down is stopped at the last row, so the cursor ends on row 2 with all three
    // marked.
    for (int i = 0; i < 3; ++i) {
        s.handleInput(' ');
        s.handleInput(krkit::kKeyDown);
    }
    EXPECT_EQ(s.getCurrentIndex(), 2);  // stops at the end
    s.handleInput('k');
    s.handleInput(' ');
    s.handleInput(' ');  // twice: unchanged
    // The three presses on row 1 unmark, mark and unmark it. What remains is the first row's name
    // followed by sp.
    s.handleInput(' ');
    ASSERT_EQ(s.getSelectedTemplates().size(), 2u);
    EXPECT_EQ(s.getSelectedTemplates()[1], "sp");
    // One move up reaches row 0; the other two must have no effect.
    s.handleInput(krkit::kKeyUp);
    s.handleInput(krkit::kKeyUp);
    s.handleInput(krkit::kKeyUp);
    EXPECT_EQ(s.getCurrentIndex(), 0);
}

// Page Down / Page Up move 20 rows and stop at the ends, Home and End go to
// the first and last row; a key without a meaning changes nothing.
TEST_F(Selector, PagingKeysMoveByTwentyRows) {
    // 45 rows give two full pages and a short one: 0, 20, 40, then 60 cut back to 44. Page Up from
    // there lands on 24, not on 20, because the step counts from the cursor and not from page
    // borders.
    for (int i = 0; i < 45; ++i) put("A/t" + std::to_string(100 + i) + ".kr", "$t\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    const std::pair<int, int> steps[] = {
        {krkit::kKeyPageDown, 20}, {krkit::kKeyPageDown, 40}, {krkit::kKeyPageDown, 44},
        {krkit::kKeyPageUp, 24},   {krkit::kKeyNone, 24},     {krkit::kKeyHome, 0},
        {krkit::kKeyPageUp, 0},    {krkit::kKeyEnd, 44},      {krkit::kKeyUp, 43},
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(s.handleInput(step.first));
        EXPECT_EQ(s.getCurrentIndex(), step.second);
    }
    // Row 43 has to lie in the window of 20 rows, so the offset cannot be below 43 - 19 = 24.
    EXPECT_GE(s.getDisplayOffset(), 43 - 19);
    EXPECT_TRUE(s.getSelectedTemplates().empty());
}

// Marks go by name: one press on the row of category A marks the row of B too. The merged preview
// takes the content of the first one only.
TEST_F(Selector, SameNameInTwoCategoriesMarkedTogetherFirstUsed) {
    put("A/opt.kr", "$opt\n%keywords\n  ! first\n");
    put("B/opt.kr", "$opt\n%keywords\n  ! second\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    s.handleInput(' ');
    Console c("");
    s.displayTemplateList();
    const std::string out = c.output();
    EXPECT_NE(out.find("→ ✓ opt (A)\n  ✓ opt (B)\n"), std::string::npos) << out;
    s.handleInput('p');
    EXPECT_TRUE(s.isPreviewMode());
    EXPECT_NE(s.getPreviewContent().find("first"), std::string::npos);
    EXPECT_EQ(s.getPreviewContent().find("second"), std::string::npos);
}

// Random marking and unmarking (first, middle and last names, and a name that
// two rows share) against a plain list: the marking order, the marked lines
// above the list and every row's mark follow each toggle.
TEST_F(Selector, MarksFollowEveryToggle) {
    // One template per category, so the rows are in category order.
    const std::vector<std::string> rows = {"a", "bb", "ccc", "bb", "dddd", "e"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        put(std::string(1, char('A' + i)) + "/" + rows[i] + ".kr", "$" + rows[i] + "\n");
    }
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    // Holds the expected names in marking order. Each step changes it by the plain rule, remove if
    // present, else append, and it is compared with the selector after every toggle.
    std::vector<std::string> model;
    int cursor = 0;
    // The fixed seed makes every run take the same steps, so a reported step number can be
    // reproduced.
    std::mt19937 rng(99);
    for (int step = 0; step < 60; ++step) {
        // Moves the cursor zero to three rows; the expected position is clamped to the ends just
        // as the selector does it.
        for (unsigned k = rng() % 4; k > 0; --k) {
            const bool down = rng() % 2 == 0;
            s.handleInput(down ? krkit::kKeyDown : krkit::kKeyUp);
            cursor = std::max(0, std::min(static_cast<int>(rows.size()) - 1, cursor + (down ? 1 : -1)));
        }
        s.handleInput(' ');
        const std::string& name = rows[static_cast<std::size_t>(cursor)];
        // Searched by name and not by row, since rows 1 and 3 are both bb and either of them
        // toggles the same mark.
        const auto at = std::find(model.begin(), model.end(), name);
        if (at != model.end()) {
            model.erase(at);
        } else {
            model.push_back(name);
        }
        ASSERT_EQ(s.getSelectedTemplates(), model) << "step " << step;
        // A wrong marked line would stay wrong: every fourth screen shows it
        // (each screen clears the console, which is slow under Wine).
        if (step % 4 != 3) continue;

        // Builds the expected text from the heading down to the last row. Six rows fit on one page
        // and the templates have no variables, so neither scroll lines nor variable counts appear.
        std::string want = "已选择的模板 (" + std::to_string(model.size()) + "):\n";
        if (model.empty()) want += "  (无)\n";
        for (const std::string& n : model) want += "  ✓ " + n + "\n";
        want += "\n可用模板 (" + std::to_string(cursor + 1) + "/6):\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool marked = std::find(model.begin(), model.end(), rows[i]) != model.end();
            want += std::string(static_cast<int>(i) == cursor ? "→ " : "  ") + (marked ? "✓ " : "  ") +
                    rows[i] + " (" + std::string(1, char('A' + i)) + ")\n";
        }
        Console c("");
        s.displayTemplateList();
        const std::string out = c.output();
        // The help heading directly behind the rows proves that nothing was printed in between.
        ASSERT_NE(out.find(want + "\n操作说明:\n"), std::string::npos) << "step " << step << "\n" << out;
    }
}

// [basis] stands only in the text before the $opt block. It belongs to the template's variables
// and is asked for, but the merged content drops that text, so the define section has no entry for
// it.
TEST_F(Selector, PreambleVariableAskedButNotDefined) {
    put("opt.kr", "# uses [basis] in a comment\nbasis note [basis]\n$opt\n%keywords\n  ! [func]\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    s.handleInput(' ');
    {
        Console c("6-31G(d)\n\nk");  // basis set, func kept, then the key
        s.handleInput('v');
        // Cutting at the heading skips the bytes of the screen clear. The dialog must end by
        // hiding the cursor, and the check on the start of the output shows that it began by
        // showing it.
        EXPECT_EQ(c.output().substr(c.output().find("=== 设置变量 ===")),
                  "=== 设置变量 ===\n\n"
                  "变量 basis (当前值: 未设置)\n新值 (回车保持不变): \n"
                  "变量 func (当前值: 未设置)\n新值 (回车保持不变): \n"
                  "变量设置完成，按任意键继续...\x1b[?25l");
        EXPECT_EQ(c.output().rfind("\x1b[?25h", 0), 0u);
    }
    // The empty answer for func stores nothing, not even an empty string.
    EXPECT_EQ(s.getVariableValues(), (Vars{{"basis", "6-31G(d)"}}));
    EXPECT_EQ(s.generateDefineSection(), "define:\n  func: ");
    // setVariables has rebuilt the preview, although the p key was not pressed.
    EXPECT_EQ(s.getPreviewContent().rfind("define:\n  func: \n\n$opt", 0), 0u);
}

// Values go from a variable template through the stored values into the define section. B3LYP and
// 6-31G(d) are written plain, x:y and the one with # are put in quotes without escaping the inner
// ones, and e, which has no value, ends after the colon and space.
TEST_F(Selector, DefineValueRuleInPreview) {
    put("t.kr", "$t\n%keywords\n  ! [a] [b] [c] [d] [e]\n");
    put("v.yaml", "name: v\nvariables:\n  a: B3LYP\n  b: 6-31G(d)\n  c: x:y\n  d: say \"hi\" #1\n"
                  "  extra: unused\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    s.handleInput(' ');
    s.handleInput('t');
    EXPECT_TRUE(s.isVarTemplateMode());
    // Enter applies the highlighted template and closes the variable list; a carriage return
    // counts as Enter just like a line feed.
    s.handleInput('\r');
    EXPECT_FALSE(s.isVarTemplateMode());
    // The value is stored although no marked template uses it; the next check shows that it stays
    // out of the define section.
    EXPECT_EQ(s.getVariableValues().at("extra"), "unused");
    EXPECT_EQ(s.generateDefineSection(),
              "define:\n  a: B3LYP\n  b: 6-31G(d)\n  c: \"x:y\"\n  d: \"say \"hi\" #1\"\n  e: ");
}

TEST_F(Selector, NothingMarkedPreviewAndDialogs) {
    put("t.kr", "$t\n%keywords\n  ! [a]\n");
    // p opens the empty preview and Esc closes it. v opens the variables dialog, where x ends the
    // wait; Enter opens the generation dialog, where y does. The final q quits from the list.
    const std::string out = drive("p\x1bv" "x" "\r" "y" "q");
    EXPECT_NE(out.find("=== 模板预览 ===\n\n没有选择任何模板\n\n操作说明:\n  Esc   返回模板选择\n"
                       "  v     设置变量\n  t     选择变量模板\n  Enter 生成任务文件\n  q     退出\n"),
              std::string::npos);
    EXPECT_NE(out.find("=== 设置变量 ===\n\n所选模板不需要任何变量\n\n按任意键继续...\x1b[?25l"),
              std::string::npos);
    EXPECT_NE(out.find("=== 生成任务文件 ===\n\n错误: 没有选择任何模板\n\n按任意键继续...\x1b[?25l"),
              std::string::npos);
    // The last 6 bytes are the sequence that shows the cursor again when the loop ends.
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
    EXPECT_FALSE(fs::exists(base / "generated_task.kr"));
}

// Checks the name rule for an empty answer, a missing suffix, a present one, .kr inside a longer
// suffix and upper case.
TEST_F(Selector, OutputNameRules) {
    put("t.kr", "$t\n%keywords\n  ! [func]\n");
    struct C { std::string answer, file; };
    const C cases[] = {{"", "generated_task.kr"}, {"run", "run.kr"}, {"run.kr", "run.kr"},
                       {"a.krx", "a.krx"},          {"RUN.KR", "RUN.KR.kr"}};
    for (const C& c : cases) {
        std::error_code ec;
        // Two cases write run.kr, so a file left by the earlier one could hide a failed write.
        fs::remove(base / c.file, ec);
        // The space marks the template and Enter opens the dialog, which then reads the answer
        // line. x returns to the list and q quits.
        const std::string out = drive(" \n" + c.answer + "\nxq");
        EXPECT_NE(out.find("请输入输出文件名 (默认: generated_task.kr): \n任务文件已生成: " + c.file +
                           "\n\n包含的变量:\n  - func: (未设置)\n\n按 q 退出，按任意键继续编辑..."),
                  std::string::npos)
            << c.answer;
        EXPECT_EQ(read(base / c.file), "define:\n  func: \n\n$t\n%keywords\n  ! [func]\n") << c.answer;
    }
}

// Input may stop at a prompt, at a wait or between the two codes of a prefixed key. In each case
// the loop has to end by itself with the cursor shown.
TEST_F(Selector, EndOfInputInEveryDialogEndsCleanly) {
    put("t.kr", "$t\n%keywords\n  ! [func]\n");
    // Variables dialog cut off.
    std::string out = drive(" v");
    EXPECT_NE(out.find("新值 (回车保持不变): \n变量设置完成，按任意键继续..."), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
    // Generation dialog cut off: the default name is written.
    out = drive(" \n");
    EXPECT_NE(out.find("任务文件已生成: generated_task.kr\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(base / "generated_task.kr"));
    // A prefix at the very end.
    out = drive("\xE0");
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
}

TEST_F(Selector, UnwritableOutputReportedAndRetried) {
    put("t.kr", "$t\n%keywords\n  ! x\n");
    // The first answer names a directory that does not exist, and the selector does not create it.
    // x leaves the dialog, the next Enter opens it again with the mark still set, and "ok" becomes
    // ok.kr.
    const std::string out = drive(" \nno/such/dir/x.kr\nx\nok\nxq");
    EXPECT_NE(out.find("\n错误: 无法写入文件 no/such/dir/x.kr\n\n按 q 退出，按任意键继续编辑..."),
              std::string::npos);
    EXPECT_NE(out.find("\n任务文件已生成: ok.kr\n\n按 q 退出"), std::string::npos);
    // A template without variables is written without a define section.
    EXPECT_EQ(read(base / "ok.kr"), "$t\n%keywords\n  ! x\n");
}

TEST_F(Selector, QAfterGenerationEndsTheProcessWithZero) {
    put("t.kr", "$t\n%keywords\n  ! x\n");
    // Some death-test styles run the test again in a fresh process (its own
    // scratch directory), so the file goes to a fixed place.
    const fs::path target = fs::temp_directory_path() / "krsel_q_exit_out.kr";
    std::error_code ec;
    fs::remove(target, ec);
    // Enter is pressed in the preview here, which opens the same dialog as the list does. The q
    // after the answer is read by the dialog's wait, not by the main loop.
    const std::string keys = " p\n" + text(target) + "\nq";
    // The process has to end inside drive with code 0; if drive returned, the exit with 3 would
    // fail the check. The file is read afterwards in the parent, which shows that it was written
    // completely before the exit.
    EXPECT_EXIT(
        {
            drive(keys);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read(target), "$t\n%keywords\n  ! x\n");
    fs::remove(target, ec);
}

// 25 rows do not fit on a page of 20. Twenty moves down put the cursor on row 20 and the offset on
// 1, so one row is hidden above and four below.
TEST_F(Selector, TwentyFiveTemplatesScroll) {
    for (int i = 0; i < 25; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%02d.kr", i + 1);
        // Files directly in the library directory get the category General, which the checks below
        // rely on.
        put(name, "$x\n");
    }
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    for (int i = 0; i < 20; ++i) s.handleInput('j');
    Console c("");
    s.displayTemplateList();
    const std::string out = c.output();
    // Rows t02 .. t21 in some order of the walk; sort is not guaranteed, so
    // check the shape: 20 rows, both scroll lines, then the help.
    const std::size_t listStart = out.find("\n可用模板 (21/25):\n");
    ASSERT_NE(listStart, std::string::npos);
    const std::size_t tail = out.find("  ↑ 还有更多项目\n  ↓ 还有更多项目\n" + std::string(kListHelp));
    ASSERT_NE(tail, std::string::npos);
    const std::string rows = out.substr(listStart + std::string("\n可用模板 (21/25):\n").size(),
                                        tail - listStart - std::string("\n可用模板 (21/25):\n").size());
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 20);
    // The cursor row is the last one shown; the two extra spaces after the arrow are the empty
    // mark column. The manager's own order tells which name belongs there.
    EXPECT_EQ(rows.substr(rows.rfind("→ ")), "→   " +
              m.getTemplatesByCategory("General")[20].getName() + " (General)\n");
    // The first template must have scrolled out of view.
    EXPECT_EQ(rows.find(m.getTemplatesByCategory("General")[0].getName() + " "), std::string::npos);
    EXPECT_EQ(s.getDisplayOffset(), 1);
}

// Shows the variable screen first without any file, where it prints an example of the format, and
// then with one.
TEST_F(Selector, VariableTemplateScreen) {
    put("t.kr", "$t\n%keywords\n  ! [func]\n");
    TemplateManager m(text(root));
    {
        InteractiveTemplateSelector s(m, text(root));
        s.handleInput('t');
        Console c("");
        s.displayVariableTemplates();
        EXPECT_NE(c.output().find("=== 变量模板选择 ===\n\n没有找到变量模板文件（.yaml/.yml）\n\n"
                                  "变量模板示例格式:\nname: \"DFT基础设置\"\n"
                                  "description: \"用于DFT计算的基本变量\"\nvariables:\n"
                                  "  func: \"B3LYP\"\n  basis: \"6-31G(d)\"\n\n操作说明:\n"
                                  "  ↑/↓  移动光标\n  Enter 应用选中的变量模板\n"
                                  "  Esc   返回主界面\n  q     退出\n"),
                  std::string::npos)
            << c.output();
        s.handleInput('\n');  // nothing to apply: screen stays
        EXPECT_TRUE(s.isVarTemplateMode());
        s.handleInput(27);
        EXPECT_FALSE(s.isVarTemplateMode());
    }
    put("v.yaml", "name: dft\ndescription: 基本\nvariables:\n  func: B3LYP\n  basis: x\n");
    // A new selector is needed because the first one was built before v.yaml existed. The template
    // manager can be reused.
    InteractiveTemplateSelector s(m, text(root));
    s.handleInput('t');
    Console c("");
    s.displayVariableTemplates();
    // basis comes before func although the file lists them the other way round: the values are
    // sorted by name.
    EXPECT_NE(c.output().find("可用变量模板 (1/1):\n\n→ dft - 基本\n    变量: basis=x, func=B3LYP\n"
                              "\n操作说明:\n"),
              std::string::npos)
        << c.output();
}

TEST_F(Selector, VariableTemplateListScrolls) {
    put("t.kr", "$t\n");
    for (int i = 0; i < 22; ++i) put("v" + std::to_string(i) + ".yml", "variables:\n  a: 1\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    s.handleInput('t');
    // More moves than the 22 rows allow, alternating the letter and the arrow; the cursor must
    // stop on the last row. The window then starts at 22 - 20 = 2, so only the upward scroll line
    // is shown.
    for (int i = 0; i < 30; ++i) s.handleInput(i % 2 ? 'j' : krkit::kKeyDown);
    Console c("");
    s.displayVariableTemplates();
    const std::string out = c.output();
    EXPECT_NE(out.find("可用变量模板 (22/22):\n\n"), std::string::npos);
    EXPECT_NE(out.find("    变量: a=1\n\n  ↑ 还有更多项目\n\n操作说明:\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("↓ 还有更多项目"), std::string::npos);
    for (int i = 0; i < 30; ++i) s.handleInput('k');
    // Nested inside the first redirection: c2 saves the buffers of c and is destroyed first, so
    // both are undone in the right order.
    Console c2("");
    s.displayVariableTemplates();
    EXPECT_NE(c2.output().find("    变量: a=1\n"), std::string::npos);
    EXPECT_NE(c2.output().find("\n  ↓ 还有更多项目\n\n操作说明:\n"), std::string::npos);
    EXPECT_EQ(c2.output().find("↑ 还有更多项目"), std::string::npos);
}

// T in the preview only sets the second mode flag, and the preview stays in front. The first Esc
// uncovers the variable list, and the second one leads back to the templates.
TEST_F(Selector, TInPreviewThenEscapeTwice) {
    put("t.kr", "$t\n");
    TemplateManager m(text(root));
    InteractiveTemplateSelector s(m, text(root));
    s.handleInput(' ');
    s.handleInput('p');
    s.handleInput('T');
    EXPECT_TRUE(s.isPreviewMode());
    s.handleInput(27);
    EXPECT_FALSE(s.isPreviewMode());
    EXPECT_TRUE(s.isVarTemplateMode());
    s.handleInput(27);
    EXPECT_FALSE(s.isVarTemplateMode());
    EXPECT_FALSE(s.handleInput('Q'));
}

}  // namespace
