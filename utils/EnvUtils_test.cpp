/*
 * Runs the environment helpers against the real process environment: lookup, directory fallbacks,
 * text expansion, prefix scan and layered configuration. Tests that change variables go through a
 * local ScopedEnv, and the $PWD test holds a ScopedCwd before it changes directory. Where the
 * platforms differ, the expected value is chosen at run time with Platform::isWindows(), so one
 * source serves both builds.
 */
#include "utils/EnvUtils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/UtilsTestSupport.h"

namespace fs = std::filesystem;

namespace {

using utilstest::ScopedCwd;
using utilstest::ScopedEnv;

}  // namespace

TEST(EnvUtilsTest, GetSetExists) {
    ScopedEnv env;
    env.unset("KRUTILS_TEST_VAR");
    EXPECT_FALSE(EnvUtils::exists("KRUTILS_TEST_VAR"));
    EXPECT_EQ(EnvUtils::get("KRUTILS_TEST_VAR", "fallback"), "fallback");
    EXPECT_EQ(EnvUtils::get("KRUTILS_TEST_VAR"), "");

    // The value contains "~" and "$HOME" on purpose: a set() or get() that expanded text would
    // return something else.
    EXPECT_TRUE(EnvUtils::set("KRUTILS_TEST_VAR", "~/x $HOME", true));
    EXPECT_TRUE(EnvUtils::exists("KRUTILS_TEST_VAR"));
    EXPECT_EQ(EnvUtils::get("KRUTILS_TEST_VAR", "fallback"), "~/x $HOME");  // never expanded

    // Keeping the old value counts as success, so only the read that follows shows that nothing
    // was written.
    EXPECT_TRUE(EnvUtils::set("KRUTILS_TEST_VAR", "other", false));
    EXPECT_EQ(EnvUtils::get("KRUTILS_TEST_VAR", ""), "~/x $HOME");
    EXPECT_TRUE(EnvUtils::set("KRUTILS_TEST_VAR", "other", true));
    EXPECT_EQ(EnvUtils::get("KRUTILS_TEST_VAR", ""), "other");
    // An empty name is refused even when overwriting is allowed.
    EXPECT_FALSE(EnvUtils::set("", "x", true));

    // A variable set to the empty string is set (Windows removes it instead).
    EnvUtils::set("KRUTILS_TEST_VAR", "", true);
    EXPECT_EQ(EnvUtils::exists("KRUTILS_TEST_VAR"), !Platform::isWindows());
    EXPECT_EQ(EnvUtils::get("KRUTILS_TEST_VAR", "fallback"), Platform::isWindows() ? "fallback" : "");
}

// All candidates are set first, then the current winner is removed at each step, so every
// expectation shows which source comes next.
TEST(EnvUtilsTest, HomeDirOrder) {
    ScopedEnv env;
    env.set("HOME", "/home/ignored");
    env.set("USERPROFILE", "C:\\Users\\u");
    // Drive and path are joined as they stand, with no separator added: "D:" and "\h" give "D:\h".
    env.set("HOMEDRIVE", "D:");
    env.set("HOMEPATH", "\\h");
    EXPECT_EQ(EnvUtils::getHomeDir(), "C:\\Users\\u");
    env.unset("USERPROFILE");
    EXPECT_EQ(EnvUtils::getHomeDir(), "D:\\h");
    // HOMEDRIVE is still set here; a drive without HOMEPATH does not count as a home directory.
    env.unset("HOMEPATH");
    // Windows never consults HOME; Linux falls back to it.
    EXPECT_EQ(EnvUtils::getHomeDir(), Platform::isWindows() ? "" : "/home/ignored");
    env.unset("HOME");
    EXPECT_EQ(EnvUtils::getHomeDir(), "");
}

// "t1" and "t2" need not exist as directories, since the variable's text is returned unchanged.
TEST(EnvUtilsTest, TempDirOrder) {
    ScopedEnv env;
    env.set("TEMP", "t1");
    env.set("TMP", "t2");
    EXPECT_EQ(EnvUtils::getTempDir(), "t1");
    env.unset("TEMP");
    EXPECT_EQ(EnvUtils::getTempDir(), "t2");
    env.unset("TMP");
    EXPECT_EQ(EnvUtils::getTempDir(), ".");
}

TEST(EnvUtilsTest, ExecutableDirHoldsTheRunningProgram) {
    const std::string dir = EnvUtils::getExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(PathUtils::directoryExists(dir)) << dir;
    EXPECT_EQ(dir, PathUtils::getDirname(Platform::executablePath()));
    EXPECT_TRUE(PathUtils::fileExists(Platform::executablePath()));
}

TEST(EnvUtilsTest, ExpansionWithAHomeDirectory) {
    ScopedEnv env;
    env.set("USERPROFILE", "D:\\home");
    env.set("USER", "chem");
    struct Case { std::string in, out; };
    // "~" counts only at the start and only when alone or followed by a separator. That separator
    // becomes the platform's own, or is dropped when nothing follows it; later ones stay as
    // written. "$HOME" is replaced as plain text without looking for the end of a word, so
    // "$HOMEx" gives "D:\homex".
    const Case cases[] = {
        {"~", "D:\\home"},
        {"~/", "D:\\home"},
        {"~\\", "D:\\home"},
        {"~/a/b", "D:\\home" + utilstest::sep + "a/b"},
        {"~\\a", "D:\\home" + utilstest::sep + "a"},
        {"~user/x", "~user/x"},
        {"~~", "~~"},
        {"a/~/b", "a/~/b"},
        {"$HOME/r", "D:\\home/r"},
        {"$HOMEx", "D:\\homex"},
        {"${HOME}/r", "${HOME}/r"},
        {"%HOME%", "%HOME%"},
        {"$USER$USER", "chemchem"},
        {"/u/$USER/x", "/u/chem/x"},
        {"$OTHER", "$OTHER"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EnvUtils::expandVariables(c.in), c.out) << c.in;

    // Text inserted by one step is searched by the later ones, never by itself.
    env.set("USERPROFILE", "/h/$USER/$HOME");
    // The $HOME step inserts "/h/$USER/$HOME", then the $USER step turns that into
    // "/h/chem/$HOME". The $HOME step is over by then, so the inserted "$HOME" stays and expansion
    // cannot loop.
    EXPECT_EQ(EnvUtils::expandVariables("$HOME"), "/h/chem/$HOME");
}

// Without a home, "~" is left alone but "$HOME" becomes empty text; without a user, "$USER" is
// left alone.
TEST(EnvUtilsTest, ExpansionWithoutHomeOrUser) {
    ScopedEnv env;
    env.unset("USERPROFILE");
    env.unset("HOMEDRIVE");
    env.unset("HOMEPATH");
    env.unset("HOME");
    env.unset("USER");
    EXPECT_EQ(EnvUtils::expandVariables("~/r"), "~/r");
    EXPECT_EQ(EnvUtils::expandVariables("~"), "~");
    EXPECT_EQ(EnvUtils::expandVariables("$HOME/r"), "/r");
    EXPECT_EQ(EnvUtils::expandVariables("$USER and $USER"), "$USER and $USER");
    // An empty USER is treated like a missing one.
    env.set("USER", "");
    EXPECT_EQ(EnvUtils::expandVariables("x$USER"), "x$USER");
}

TEST(EnvUtilsTest, ExpansionOfPwd) {
    ScopedCwd keep;
    const fs::path tmp = fs::temp_directory_path();
    ASSERT_TRUE(Platform::changeDirectory(Platform::fromFsPath(tmp)));
    // The directory is read back instead of comparing with `tmp`, because the system may report it
    // in another spelling, for example with symbolic links resolved.
    const std::string cwd = PathUtils::getCurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ(EnvUtils::expandVariables("$PWD/conf"), cwd + "/conf");
    EXPECT_EQ(EnvUtils::expandVariables("$PWD$PWD"), cwd + cwd);
}

TEST(EnvUtilsTest, GetWithPrefix) {
    ScopedEnv env;
    env.set("KRUTILSPFX_TASK_PATH", "/t");
    // The value has its own "=", so this fails if an entry is split anywhere but at the first one.
    env.set("KRUTILSPFX_A", "x=y");
    // Holds the prefix in the middle of its name and must not be found.
    env.set("OTHER_KRUTILSPFX_B", "no");
    const auto map = EnvUtils::getWithPrefix("KRUTILSPFX_");
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"A", "x=y"}, {"TASK_PATH", "/t"}}));
    EXPECT_TRUE(EnvUtils::getWithPrefix("KRUTILS_NO_SUCH_PREFIX_").empty());
    // An empty prefix selects the whole environment under full names. Its other contents are
    // unknown, so only one entry is checked.
    const auto all = EnvUtils::getWithPrefix("");
    ASSERT_EQ(all.count("KRUTILSPFX_A"), 1u);
    EXPECT_EQ(all.at("KRUTILSPFX_A"), "x=y");
}

TEST(EnvUtilsTest, LoadConfigLayers) {
    ScopedEnv env;
    env.set("KRLC_B", "from-env");
    // A and C must be absent from the environment, or they would override both maps.
    env.unset("KRLC_A");
    env.unset("KRLC_C");
    const std::map<std::string, std::string> first{{"A", "first"}, {"B", "first"}};
    const std::map<std::string, std::string> second{{"A", "second"}, {"C", "~/second"}};
    const auto merged = EnvUtils::loadConfig(first, "KRLC_", second);
    // A is in both maps and `first` wins; B is in `first` but the environment wins; C comes from
    // `second` alone and keeps its "~" unexpanded.
    EXPECT_EQ(merged, (std::map<std::string, std::string>{{"A", "first"}, {"B", "from-env"}, {"C", "~/second"}}));
}
