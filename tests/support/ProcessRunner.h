// Runs the real programs for process-level tests: controlled arguments,
// environment, working directory and standard input; captures everything.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace krtest {

struct RunResult {
    std::string out;      // standard output, byte for byte
    std::string err;      // standard error, byte for byte
    int status = -1;      // exit status; 128 + n when killed by signal n
    bool signaled = false;
};

struct RunOptions {
    std::vector<std::string> args;            // arguments after argv[0]
    std::string cwd;                          // empty: the test's own directory
    // The child's environment is exactly this map (nothing is inherited),
    // except that PATH defaults to "/usr/local/bin:/usr/bin:/bin" when absent.
    std::map<std::string, std::string> env;
    std::optional<std::string> input;         // standard input; nullopt: /dev/null
    std::vector<std::string> prefix;          // wrapper command, e.g. setpriv ...
    int timeoutSeconds = 60;                  // killed (SIGKILL) after this
};

// Runs `program` (a path or a name looked up in the child's PATH).
RunResult run(const std::string& program, const RunOptions& options);

// True when the tests drive the Windows programs under Wine (KR_TEST_WIN_BIN_DIR names
// the Windows build tree).
bool underWine();

// The Windows build tree the Wine tests use ("" when not under Wine).
std::string winBinDir();

// The program under test: the Linux binary, or under Wine the .exe.
std::string krdeskPath();
std::string krxPath();

// Under Wine: `wine` and the arguments that start `program` with the shared
// prefix, and the variables that go with them added to `env`; otherwise
// `program` alone, `env` unchanged.
std::vector<std::string> wineCommand(const std::string& program,
                                     std::map<std::string, std::string>& env);

// Runs krdesk / krx. Under Wine the program is started through `wine` with
// a shared prefix; the environment map is passed on as given.
RunResult runKrdesk(const RunOptions& options);
RunResult runKrx(const RunOptions& options);

// Prefix that runs a program as an unprivileged user (nobody) for permission
// tests: empty when the tests already run unprivileged, nullopt when root
// cannot drop its rights here (then the test should skip). The files the
// child needs must be reachable for that user (TempDir::openToAll).
std::optional<std::vector<std::string>> unprivilegedPrefix();

// Directory of tests/ in the source tree (fixtures, the stand-in engine).
std::string sourceDir();

}  // namespace krtest

// Skips a test that cannot run against the Windows build under Wine.
#define KR_SKIP_UNDER_WINE(why)                                   \
    do {                                                          \
        if (::krtest::underWine()) GTEST_SKIP() << "Wine: " << why; \
    } while (0)
