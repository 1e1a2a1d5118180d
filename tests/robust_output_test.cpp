// Standard output that cannot be written: a full device is reported once and
// fails the run; a reader that has gone away ends it quietly, as it always
// has. Both programs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/TestFs.h"

using krtest::RunResult;
using krtest::TempDir;

namespace {

const char* const kKrdeskMessage = "错误: 无法写入标准输出\n";
const char* const kKrxMessage = "[krx] Failed to write to standard output\n";

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The program's standard output goes to /dev/full.
const std::vector<std::string> kToFullDevice = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};

// The program starts writing after the reader of its standard output has
// closed it; with `ignored` it runs with SIGPIPE ignored, so that a write
// fails with EPIPE instead of ending it. The wrapper prints the status.
std::vector<std::string> toClosedPipe(bool ignored) {
    return {"/bin/bash", "-c",
            std::string(ignored ? "trap '' PIPE; " : "") +
                "{ sleep 0.3; \"$@\"; } | exec 0<&-; echo \"status=${PIPESTATUS[0]}\"",
            "bash"};
}

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        krtest::writeFile(t / "lib/opt.kr", "$opt\n  %source origin\n  %keywords \"opt\"\n");
        krtest::writeFile(t / "mol/t.krx", "$opt\n  %source origin\n");
        krtest::writeFile(t / "mol/water.xyz", "3\n\nO 0 0 0\nH 0 0 1\nH 0 1 0\n");
    }
    krtest::RunOptions options(const std::vector<std::string>& args, const std::vector<std::string>& prefix,
                               const std::string& cwd = "") const {
        krtest::RunOptions o;
        o.args = args;
        o.prefix = prefix;
        o.cwd = cwd.empty() ? t.path() : cwd;
        o.env = {{"HOME", t.path()}, {"USERPROFILE", t.path()}, {"KELVRUN_TEMPLATE_PATH", t / "lib"}};
        return o;
    }
    RunResult krdesk(const std::vector<std::string>& args, const std::vector<std::string>& prefix) const {
        return krtest::runKrdeskText(options(args, prefix));
    }
    RunResult krx(const std::vector<std::string>& args, const std::vector<std::string>& prefix) const {
        RunResult r = krtest::runKrx(options(args, prefix, t / "mol"));
        r.out = krtest::consoleText(r.out);
        r.err = krtest::consoleText(r.err);
        return r;
    }

    TempDir t;
};

}  // namespace

TEST_F(Output, KrdeskReportsAFullDeviceOnceAndFails) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"-m", "opt", "-o", "-"}, 1},
        {{"-l"}, 1},
        {{"-h"}, 1},
        // A run that fails anyway keeps its own status.
        {{"--no-such-option"}, 1},
    };
    for (const Case& c : cases) {
        RunResult r = krdesk(c.args, kToFullDevice);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        // Told once, after what the run itself had to say.
        EXPECT_TRUE(endsWith(r.err, kKrdeskMessage)) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.err.find(kKrdeskMessage), r.err.rfind(kKrdeskMessage)) << c.args[0] << "\n" << r.err;
    }
    // Written output is no failure.
    RunResult fine = krdesk({"-m", "opt", "-o", "-"}, {});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.err, "");
    // The file is written; its confirmation line is what is lost.
    RunResult toFile = krdesk({"-m", "opt", "-o", "out.kr"}, kToFullDevice);
    EXPECT_EQ(toFile.status, 1);
    EXPECT_EQ(toFile.err, kKrdeskMessage);
    EXPECT_TRUE(krtest::exists(t / "out.kr"));
}

TEST_F(Output, KrxReportsAFullDeviceOnceAndFails) {
    RunResult help = krx({"-h"}, kToFullDevice);
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.err, kKrxMessage);

    RunResult made = krx({"t.krx", "--no-run"}, kToFullDevice);
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, kKrxMessage);
    EXPECT_TRUE(krtest::exists(t / "mol/water.kr"));

    // The usage after no arguments ends with 2 as before.
    RunResult usage = krx({}, kToFullDevice);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, kKrxMessage);

    RunResult fine = krx({"-h"}, {});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.err, "");
}

TEST_F(Output, AClosedPipeEndsBothProgramsQuietly) {
    for (const bool ignored : {false, true}) {
        // Linux ends a writer to a closed pipe with SIGPIPE (128 + 13) unless
        // it is ignored; Wine ignores it for its programs.
        const std::string status = !ignored && !krtest::underWine() ? "141" : "0";
        RunResult list = krdesk({"-l"}, toClosedPipe(ignored));
        EXPECT_EQ(list.out, "status=" + status + "\n") << ignored;
        EXPECT_EQ(list.err, "") << ignored;
        RunResult merged = krdesk({"-m", "opt", "-o", "-"}, toClosedPipe(ignored));
        EXPECT_EQ(merged.out, "status=" + status + "\n") << ignored;
        EXPECT_EQ(merged.err, "") << ignored;
        RunResult help = krx({"-h"}, toClosedPipe(ignored));
        EXPECT_EQ(help.out, "status=" + status + "\n") << ignored;
        EXPECT_EQ(help.err, "") << ignored;
    }
}
