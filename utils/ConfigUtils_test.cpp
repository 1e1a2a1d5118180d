/*
 * Checks the parser, the defaults, the lookup order and the file search of ConfigUtils. The plain
 * tests work on strings and maps, with environment variables set through ScopedEnv where expansion
 * matters. The fixture tests build a temporary tree with "work" and "home" directories, make the
 * first current and point the home lookup at the second, then place config files to see which one
 * is picked. The executable's directory and /etc/kelvrun remain the real ones, so the search can
 * also meet files of the machine running the tests.
 */
#include "utils/ConfigUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "utils/EnvUtils.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;

namespace {

using utilstest::ScopedEnv;
using utilstest::sep;
using utilstest::written;

// A working directory and a home directory of its own for each test.
class ConfigSearchTest : public ::testing::Test {
protected:
    // getHomeDir asks USERPROFILE first on every platform, so setting it is enough to redirect
    // home. The working directory is moved because the search path begins with ".".
    void SetUp() override {
        savedCwd_ = fs::current_path();
        root_ = utilstest::freshDir("krutils_conf_");
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "home" / ".kelvrun");
        ASSERT_TRUE(Platform::changeDirectory(Platform::fromFsPath(root_ / "work")));
        env_.set("USERPROFILE", Platform::fromFsPath(root_ / "home"));
        env_.unset("HOMEDRIVE");
        env_.unset("HOMEPATH");
        env_.unset("KELVRUN_TEMPLATE_PATH");
    }
    // The working directory is restored before the tree is deleted, since Windows refuses to
    // remove a directory that is some process's current one. The error code keeps a failed cleanup
    // from throwing.
    void TearDown() override {
        fs::current_path(savedCwd_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Binary mode keeps "\n" as one byte on Windows, so the file holds exactly `content`.
    void put(const fs::path& p, const std::string& content) {
        std::ofstream out(p, std::ios::binary);
        out << content;
    }
    fs::path root_, savedCwd_;
    ScopedEnv env_;
};

}  // namespace

TEST(ConfigUtilsTest, ParseConfigContentGrammar) {
    ScopedEnv env;
    env.set("USERPROFILE", "D:\\home");
    env.set("USER", "chem");
    struct Case { std::string content; Map expected; };
    // In the "p" and "q" row, "~/t" is rebuilt by joinPath and gets the platform separator, while
    // "$HOME/$USER" is replaced as text and keeps its slash, giving "D:\home/chem". The "\r" of
    // CRLF lines goes when the value is stripped. Quotes have no meaning and stay.
    const Case cases[] = {
        {"", {}},
        {"KELVRUN_TEMPLATE_PATH=\n", {{"KELVRUN_TEMPLATE_PATH", ""}}},
        {"a = b = c\n", {{"a", "b = c"}}},
        {"a=x # not a comment\n", {{"a", "x # not a comment"}}},
        {"#a=1\n  #b=2\nno equals\n\n", {{"#b", "2"}}},
        {"k=1\nk=2\n", {{"k", "2"}}},
        {"=v\n", {{"", "v"}}},
        {"Key=1\nkey=2", {{"Key", "1"}, {"key", "2"}}},
        {"p = ~/t\r\nq=$HOME/$USER\r\n", {{"p", "D:\\home" + sep + "t"}, {"q", "D:\\home/chem"}}},
        {" \t spaced key \t=\t value \r\n", {{"spaced key", "value"}}},
        {"q=\"quoted\"", {{"q", "\"quoted\""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigUtils::parseConfigContent(c.content), c.expected) << c.content;
    // CRLF and LF forms give the same map.
    EXPECT_EQ(ConfigUtils::parseConfigContent("a=1\r\nb = 2 \r\n#c=3\r\n"),
              ConfigUtils::parseConfigContent("a=1\nb = 2 \n#c=3\n"));
}

TEST(ConfigUtilsTest, DefaultValues) {
    // The lower-case key expects "" because names are compared exactly, case included.
    const std::pair<std::string, std::string> cases[] = {
        {"KELVRUN_SCRIPTS_PATH", "~/.kelvrun/scripts"},
        {"KELVRUN_WFN_EXAMPLES_PATH", "~/.kelvrun/multiwfn_templates"},
        {"KELVRUN_ORCA_TEMPLATES_PATH", "~/.kelvrun/orca_templates"},
        {"KELVRUN_EXTERNAL_SCRIPTS_PATH", "~/.kelvrun/external"},
        {"KELVRUN_TASK_PATH", "."},
        {"KELVRUN_LOG_PATH", "."},
        {"KELVRUN_TEMPLATE_PATH", "~/.kelvrun/kr_templates"},
        {"KELVRUN_OTHER_TEMPLATES_PATH", "~/.kelvrun/other_templates"},
        {"KELVRUN_ORBISEL_PATH", ""},
        {"KELVRUN_ENVCONF_PATH", "~/.kelvrun/envs"},
        {"kelvrun_task_path", ""},
        {"UNKNOWN", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultConfig::getDefaultValue(c.first), c.second) << c.first;
    EXPECT_EQ(DefaultConfig::TEMPLATE_PATH, "~/.kelvrun/kr_templates");
}

TEST(ConfigUtilsTest, GetConfigValueOrder) {
    ScopedEnv env;
    env.set("USERPROFILE", "D:\\home");
    env.unset("KELVRUN_SCRIPTS_PATH");
    const Map config{{"KELVRUN_SCRIPTS_PATH", "~/mine"}, {"OTHER", "$HOME"}};
    // The map's value beats the built-in default; the next check passes an empty map to reach that
    // default. There just the "~/" is rewritten, so the slash inside ".kelvrun/scripts" stays even
    // where `sep` is a backslash.
    EXPECT_EQ(ConfigUtils::getConfigValue("KELVRUN_SCRIPTS_PATH", config), "D:\\home" + sep + "mine");
    EXPECT_EQ(ConfigUtils::getConfigValue("KELVRUN_SCRIPTS_PATH", {}), "D:\\home" + sep + ".kelvrun/scripts");
    EXPECT_EQ(ConfigUtils::getConfigValue("OTHER", config), "D:\\home");
    // An unknown key misses the environment, the map and the defaults, and ends as an empty
    // string, not an error.
    EXPECT_EQ(ConfigUtils::getConfigValue("NOT_A_KEY", {}), "");
    env.set("KELVRUN_SCRIPTS_PATH", "~/env");
    EXPECT_EQ(ConfigUtils::getConfigValue("KELVRUN_SCRIPTS_PATH", config), "~/env");  // unexpanded
    if (!Platform::isWindows()) {
        // Set but empty falls through to the map.
        env.set("KELVRUN_SCRIPTS_PATH", "");
        EXPECT_EQ(ConfigUtils::getConfigValue("KELVRUN_SCRIPTS_PATH", config), "D:\\home" + sep + "mine");
    }
}

TEST_F(ConfigSearchTest, SearchPathOrder) {
    const auto paths = ConfigUtils::getConfigSearchPaths();
    // ASSERT, not EXPECT: the indexing below would run past the end of a shorter list.
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], ".");
    EXPECT_EQ(paths[1], EnvUtils::getExecutableDir());
    EXPECT_EQ(paths[2], Platform::fromFsPath(root_ / "home") + sep + ".kelvrun");
    EXPECT_EQ(paths[3], "/etc/kelvrun");

    // SetUp has already unset HOMEDRIVE and HOMEPATH. With these two gone as well no home is
    // expected, so its entry drops out and "/etc/kelvrun" moves from index 3 to 2.
    env_.unset("USERPROFILE");
    env_.unset("HOME");
    const auto noHome = ConfigUtils::getConfigSearchPaths();
    ASSERT_EQ(noHome.size(), 3u);
    EXPECT_EQ(noHome[2], "/etc/kelvrun");
}

TEST_F(ConfigSearchTest, FirstReadableFileIsUsedAlone) {
    put(root_ / "work" / "kelvrun.conf", "KELVRUN_TEMPLATE_PATH=/work/t\n");
    put(root_ / "home" / ".kelvrun" / "kelvrun.conf", "KELVRUN_TEMPLATE_PATH=/home/t\nKELVRUN_TASK_PATH=/home/p\n");
    // The home file's KELVRUN_TASK_PATH must be absent, which shows that files are not merged.
    EXPECT_EQ(ConfigUtils::readConfigFile("kelvrun.conf"), (Map{{"KELVRUN_TEMPLATE_PATH", "/work/t"}}));
    // The result keeps the "." it was found under; it is not made absolute.
    EXPECT_EQ(ConfigUtils::getConfigFilePath("kelvrun.conf"), "." + sep + "kelvrun.conf");

    // Without the working directory's file the home one is read.
    fs::remove(root_ / "work" / "kelvrun.conf");
    // The executable's directory is searched before home, so this needs no kelvrun.conf beside the
    // test program.
    EXPECT_EQ(ConfigUtils::readConfigFile("kelvrun.conf"),
              (Map{{"KELVRUN_TASK_PATH", "/home/p"}, {"KELVRUN_TEMPLATE_PATH", "/home/t"}}));
    EXPECT_EQ(ConfigUtils::getConfigFilePath("kelvrun.conf"),
              Platform::fromFsPath(root_ / "home") + written("\\.kelvrun\\kelvrun.conf"));
}

// The name exists in the working directory, but not as a regular file, so both lookups must go on
// to home.
TEST_F(ConfigSearchTest, ADirectoryNamedKelvrunConfIsPassedOver) {
    fs::create_directory(root_ / "work" / "kelvrun.conf");
    put(root_ / "home" / ".kelvrun" / "kelvrun.conf", "k=home\n");
    EXPECT_EQ(ConfigUtils::readConfigFile("kelvrun.conf"), (Map{{"k", "home"}}));
    EXPECT_EQ(ConfigUtils::getConfigFilePath("kelvrun.conf"),
              Platform::fromFsPath(root_ / "home") + written("\\.kelvrun\\kelvrun.conf"));
}

TEST_F(ConfigSearchTest, NoFileAnywhereGivesAnEmptyMap) {
    // An unusual name, because the real executable directory and /etc/kelvrun are searched too.
    const std::string name = "krutils_no_such_config.conf";
    EXPECT_TRUE(ConfigUtils::readConfigFile(name).empty());
    EXPECT_EQ(ConfigUtils::getConfigFilePath(name), "");
}

TEST_F(ConfigSearchTest, FileBesideTheExecutableIsFound) {
    const std::string name = "krutils_exe_dir_test.conf";
    const std::string beside = PathUtils::joinPath(EnvUtils::getExecutableDir(), name);
    ASSERT_TRUE(PathUtils::writeStringToFile(beside, "where=exe\n"));
    // A second copy with another value shows that the executable's directory comes before home,
    // not merely that it is searched.
    put(root_ / "home" / ".kelvrun" / name, "where=home\n");
    const Map got = ConfigUtils::readConfigFile(name);
    std::filesystem::path p;
    Platform::toFsPath(beside, p);
    std::error_code ec;
    // This file lies outside `root_`, so TearDown would leave it behind. The map is already in
    // `got`, and the comparison can wait until the file is gone.
    fs::remove(p, ec);
    EXPECT_EQ(got, (Map{{"where", "exe"}}));
}
