// krx end to end without a runner: arguments, work directory and geometry
// file, define completion at the console, backups, and the failure statuses.
#include "support/ConsoleText.h"
#include "support/ProcessRunner.h"
#include "support/RunCopy.h"
#include "support/TestFs.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using krtest::RunOptions;
using krtest::RunResult;
using krtest::TempDir;

namespace {

// Compared byte for byte with standard output, so a changed word in the program's help has to be
// changed here too. The tests expect it on standard output even for the runs that end with status
// 2.
const char kUsage[] =
    "Usage:\n"
    "  krx.exe <template.krx> [--xyz file.xyz] [--runbat path] [--no-run] [--detach]\n"
    "\n"
    "Behavior:\n"
    "  1) Look for .xyz in current directory (preferred) or template.krx directory;\n"
    "  2) Generate <xyz name>.kr, content=template.krx original copy;\n"
    "     If target .kr exists, it will be renamed and backed up to *.kr.bakYYYYMMDD-HHMMSS;\n"
    "  3) Default call run.bat: ~/.kelvrun/scripts/run.bat (can be overridden with --runbat or KELVRUN_RUNBAT)\n"
    "     and pass: -p <directory>.\n"
    "\n"
    "Examples:\n"
    "  krx.exe template.krx\n"
    "  krx.exe template.krx --detach\n"
    "  krx.exe template.krx --xyz mol.xyz --runbat \"%USERPROFILE%\\.kelvrun\\scripts\\run.bat\"\n";

// Closes standard output of a successful --no-run; tests append it last, so a run that printed
// anything after it would fail them.
const char kNoRun[] = "[krx] --no-run: do not call run.bat.\n";

// What one run left behind, with both streams already passed through consoleText so that the tests
// can compare plain strings.
struct Out {
    std::string out, err;
    int status;
};

// Runs krx in the temporary directory, or in its subdirectory `sub` when one is given, and waits
// for the result. `input` keeps "none given" (nullopt) apart from an empty string and hands that
// difference on to the runner.
Out krx(const TempDir& dir, std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
        std::map<std::string, std::string> env = {}, const std::string& sub = "") {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = sub.empty() ? dir.path() : dir / sub;
    o.input = std::move(input);
    // Without this the run would look for ~/.kelvrun in the real home of whoever runs the tests. A
    // HOME set by the caller is kept, and the map is completed before it is moved into the
    // options.
    if (env.find("HOME") == env.end() && !krtest::underWine()) env["HOME"] = dir / "home";
    o.env = std::move(env);
    RunResult r = krtest::runKrx(o);
    return {krtest::consoleText(r.out), krtest::consoleText(r.err), r.status};
}

// `tmpl` is the template's bare file name: a run given tmpl/t.krx still reports t.krx.
std::string generated(const std::string& out, const std::string& tmpl) {
    return "[krx] The new file has been generated: " + out + "  (from template: " + tmpl + ")\n";
}

// rfind with position 0 can match only at the start, so this is a prefix test: for "m.kr" it takes
// "m.kr.bak..." but neither "m.kr" itself nor "am.kr.bak...". The order is that of listDir.
std::vector<std::string> backupsOf(const std::string& dir, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& n : krtest::listDir(dir))
        if (n.rfind(name + ".bak", 0) == 0) found.push_back(n);
    return found;
}

// mol.kr.bakYYYYMMDD-HHMMSS with an optional .N
bool isBackupName(const std::string& n, const std::string& base, std::string* stamp = nullptr) {
    const std::string pre = base + ".bak";
    // The stamp is 15 characters: 8 digits, a dash, 6 digits. The length check comes before the
    // substr and keeps the loop below inside the string.
    if (n.rfind(pre, 0) != 0 || n.size() < pre.size() + 15) return false;
    const std::string s = n.substr(pre.size(), 15);
    for (std::size_t i = 0; i < 15; ++i)
        if (i == 8 ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
    // Set before the suffix is checked, so the caller may rely on it only when the function
    // returns true. Digits are checked as digits, not as a real date or time.
    if (stamp) *stamp = s;
    const std::string rest = n.substr(pre.size() + 15);
    if (rest.empty()) return true;
    // A counter needs a dot and at least one digit: ".2" and ".12" pass, a lone "." does not.
    if (rest[0] != '.' || rest.size() < 2) return false;
    for (std::size_t i = 1; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

}  // namespace

// A valid template and geometry file are in place, so each refusal comes from the arguments alone.
TEST(KrxArguments, UsageHelpAndUnknownParameters) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "x\n");
    krtest::writeFile(d / "m.xyz", "");
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // Arguments are taken from left to right and the first decisive one ends the run: -h before
    // --bogus gives help and status 0, --bogus before -h gives the error and status 2. An option
    // whose value is missing is reported as unknown. Help that was asked for ends with 0; the same
    // text shown because no template was named ends with 2.
    const std::vector<Case> cases = {
        {{}, kUsage, "", 2},
        {{"-h"}, kUsage, "", 0},
        {{"t.krx", "--no-run", "--help"}, kUsage, "", 0},
        {{"t.krx", "-h", "--bogus"}, kUsage, "", 0},
        {{"--bogus", "-h"}, "", "[krx] Unknown parameter: --bogus\n", 2},
        {{"t.krx", "--xyz"}, "", "[krx] Unknown parameter: --xyz\n", 2},
        {{"t.krx", "--runbat"}, "", "[krx] Unknown parameter: --runbat\n", 2},
        {{"t.krx", "--script"}, "", "[krx] Unknown parameter: --script\n", 2},
        {{"t.krx", "-"}, "", "[krx] Unknown parameter: -\n", 2},
        {{"t.krx", "--No-Run"}, "", "[krx] Unknown parameter: --No-Run\n", 2},
        {{"--no-run"}, kUsage, "", 2},
        {{"--xyz", "-h", "--detach"}, kUsage, "", 2},  // -h is the geometry path here
    };
    for (const Case& c : cases) {
        std::string joined;
        // The brackets keep argument borders and empty arguments visible in a failure message.
        for (const auto& a : c.args) joined += "[" + a + "]";
        Out r = krx(d, c.args);
        EXPECT_EQ(r.out, c.out) << joined;
        EXPECT_EQ(r.err, c.err) << joined;
        EXPECT_EQ(r.status, c.status) << joined;
    }
    // Checked once after all cases: not one of them may have got as far as writing the task file.
    EXPECT_FALSE(krtest::exists(d / "m.kr"));
}

// An empty argument still counts as a template name, so it ends in "not found" with nothing after
// the colon, not in the usage text.
TEST(KrxArguments, TemplateMustBeARegularFile) {
    TempDir d;
    krtest::makeDirs(d / "adir");
    krtest::writeFile(d / "m.xyz", "");
    for (const std::string t : {"missing.krx", "adir", ""}) {
        Out r = krx(d, {t, "--no-run"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[krx] Template file not found: " + t + "\n");
        EXPECT_EQ(r.status, 2);
    }
}

// The first positional is the template. other.krx does not exist, yet that is no error, because an
// ignored name is only reported. The empty argument is reported too, and the status stays 0.
TEST(KrxArguments, ExtraPositionalsAreReportedAndIgnored) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt\n");
    krtest::writeFile(d / "m.xyz", "");
    Out r = krx(d, {"t.krx", "other.krx", "--no-run", ""});
    EXPECT_EQ(r.err, "[krx] Extra parameter ignored: other.krx\n[krx] Extra parameter ignored: \n");
    EXPECT_EQ(r.out, "[krx] No missing define variables found\n" + generated("m.kr", "t.krx") + kNoRun);
    EXPECT_EQ(r.status, 0);
}

// [func] has a value and [inputname] is reserved, so nothing is asked and the bytes must pass
// through unchanged, mixed line ends included. The upper-case name also shows that the extension
// is matched without regard to case, while the stem keeps its case: MOL.XYZ gives MOL.kr.
TEST(KrxGenerate, NothingMissingCopiesTheTemplateByteForByte) {
    TempDir d;
    // CR LF, no final line end, reserved placeholders and a defined one.
    const std::string tmpl = "#!kelvrun\r\ndefine:\r\n  func: B3LYP\r\n\r\n$opt\r\n    %keywords \"[func] [inputname]\"";
    krtest::writeFile(d / "tmpl/t.krx", tmpl);
    krtest::writeFile(d / "MOL.XYZ", "");
    Out r = krx(d, {"tmpl/t.krx", "--no-run"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[krx] No missing define variables found\n" + generated("MOL.kr", "t.krx") + kNoRun);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(krtest::readFile(d / "MOL.kr"), tmpl);
    EXPECT_EQ(krtest::readFile(d / "tmpl/t.krx"), tmpl);
}

// Names are asked in sorted order, b before c, although the text uses c first. Only the last
// extension is cut from the geometry name, so a.b.xyz gives a.b.kr.
TEST(KrxGenerate, AsksForMissingNamesAndInsertsThemBehindTheSection) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "define:\n  a: 1\n\n$opt\n    %keywords \"[a] [c] [b]\"\n");
    krtest::writeFile(d / "a.b.xyz", "");
    // One line answers one prompt: b gets 2, c gets C:\x y. Piped input is not echoed, which is
    // why both prompts stand on one line in the expected output.
    Out r = krx(d, {"t.krx", "--no-run"}, "2\nC:\\x y\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "[krx] Undefined variables:\n  - b\n  - c\n"
              "[krx] Please input the value for b: [krx] Please input the value for c: "
              "[krx] The following define variables have been filled: b, c\n" +
                  generated("a.b.kr", "t.krx") + kNoRun);
    EXPECT_EQ(r.status, 0);
    // The backslash makes the value quoted and is doubled inside the quotes. A filled file also
    // loses the template's final line end, unlike an untouched copy.
    EXPECT_EQ(krtest::readFile(d / "a.b.kr"),
              "define:\n  a: 1\n  b: 2\n  c: \"C:\\\\x y\"\n\n$opt\n    %keywords \"[a] [c] [b]\"");

    // Its own result asks nothing.
    krtest::writeFile(d / "again.krx", krtest::readFile(d / "a.b.kr"));
    Out again = krx(d, {"again.krx", "--no-run"});
    // The message with its line end is 40 characters; the 41st is the "[" of the next message,
    // which shows that no list of names came between. The rest is not compared, because a.b.kr
    // exists by now and its backup name depends on the clock.
    EXPECT_EQ(again.out.substr(0, 41), "[krx] No missing define variables found\n[");
}

// The template has no define section, so one is put at the top, with the template's CR LF line
// ends. An empty value is written as the bare name and colon. "x y" stays unquoted, so a space
// alone does not call for quotes, while "#1" gets them.
TEST(KrxGenerate, EndOfInputGivesEmptyValuesAndStillPrompts) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt [a] [b] [c]\r\n");
    krtest::writeFile(d / "m.xyz", "");
    const std::string prompts =
        "[krx] Undefined variables:\n  - a\n  - b\n  - c\n"
        "[krx] Please input the value for a: [krx] Please input the value for b: "
        "[krx] Please input the value for c: [krx] The following define variables have been filled: a, b, c\n";
    // An unfinished last line is the first answer; nothing at all gives only empty ones.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::string("x y"), "define:\r\n  a: x y\r\n  b:\r\n  c:\r\n\r\n$opt [a] [b] [c]"},
        {std::nullopt, "define:\r\n  a:\r\n  b:\r\n  c:\r\n\r\n$opt [a] [b] [c]"},
        {std::string("#1\n\n"), "define:\r\n  a: \"#1\"\r\n  b:\r\n  c:\r\n\r\n$opt [a] [b] [c]"},
    };
    for (const auto& [input, want] : cases) {
        Out r = krx(d, {"t.krx", "--no-run"}, input);
        // Only the prompts are compared: from the second case on, m.kr exists and a backup line
        // with a changing stamp follows.
        EXPECT_EQ(r.out.substr(0, prompts.size()), prompts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(krtest::readFile(d / "m.kr"), want);
    }
}

// Status 1 marks a failure while generating; bad arguments and missing input files give 2.
TEST(KrxGenerate, NameThatIsNotUtf8FailsTheGeneration) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt [a] [bad\xFF]\n");
    krtest::writeFile(d / "m.xyz", "");
    Out r = krx(d, {"t.krx", "--no-run"}, "v\n");
    EXPECT_EQ(r.status, 1);
    // The wording after "reason: " is left open, so only the part up to it is compared.
    const std::string head = "[krx] Failed to write .kr: " + krtest::hostPath(d / "m.kr") + "\n  reason: ";
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    // The list is shown up to the name that cannot be; nothing is asked.
    EXPECT_EQ(r.out, "[krx] Undefined variables:\n  - a\n");
    EXPECT_FALSE(krtest::exists(d / "m.kr"));
}

TEST(KrxWorkDir, FallsBackToTheTemplatesDirectoryAsWritten) {
    TempDir d;
    krtest::makeDirs(d / "cwd");
    krtest::writeFile(d / "cwd/notes.txt", "");
    krtest::writeFile(d / "mol/t.krx", "$opt\n");
    krtest::writeFile(d / "mol/w.xyz", "");
    // cwd holds just notes.txt, so the search moves on to ../mol, and the task file is written
    // there, beside the geometry file that was found.
    Out r = krx(d, {"../mol/t.krx", "--no-run"}, std::nullopt, {}, "cwd");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(krtest::exists(d / "mol/w.kr"));
    EXPECT_FALSE(krtest::exists(d / "cwd/w.kr"));

    // A geometry file in the current directory wins, even when the template's has one.
    krtest::writeFile(d / "cwd/here.xyz", "");
    r = krx(d, {"../mol/t.krx", "--no-run"}, std::nullopt, {}, "cwd");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(krtest::exists(d / "cwd/here.kr"));
}

// Each entry is a near miss: t.XYZ.txt ends in .txt, .xyz is all stem, and dir.xyz is a directory.
// The message names the current directory although the template's was searched as well.
TEST(KrxWorkDir, NoGeometryFileAnywhere) {
    TempDir d;
    krtest::writeFile(d / "tm/t.krx", "$opt\n");
    krtest::writeFile(d / "tm/t.XYZ.txt", "");
    krtest::writeFile(d / ".xyz", "");  // has no extension
    krtest::makeDirs(d / "dir.xyz");
    Out r = krx(d, {"tm/t.krx", "--no-run"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[krx] Need exactly 1 .xyz file in directory, but found 0 files.\n"
              "  Current directory: " + krtest::hostPath(d.path()) + "\n");
    EXPECT_EQ(r.status, 2);
}

// c.XyZ is counted, so case does not matter for the extension. This order comes out the same with
// or without regard to case, so the test does not settle which of the two the sort uses.
TEST(KrxWorkDir, SeveralGeometryFilesAreListedSorted) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt\n");
    for (const char* n : {"b.xyz", "A.xyz", "c.XyZ"}) krtest::writeFile(d / n, "");
    Out r = krx(d, {"t.krx", "--no-run"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[krx] Need exactly 1 .xyz file in directory, but found 3 files.\n"
              "  List:\n    - A.xyz\n    - b.xyz\n    - c.XyZ\n"
              "  You can use: --xyz <file name> to specify which one to use.\n");
    EXPECT_EQ(r.status, 2);
    // The whole listing is compared, which rules out a task file under any name.
    EXPECT_EQ(krtest::listDir(d.path()), (std::vector<std::string>{"A.xyz", "b.xyz", "c.XyZ", "t.krx"}));
}

TEST(KrxXyz, ChoosesTheFileAndWritesBesideTheWorkDirectory) {
    TempDir d;
    krtest::writeFile(d / "w/t.krx", "$opt\n");
    krtest::writeFile(d / "w/a.xyz", "");
    krtest::writeFile(d / "w/b.xyz", "");
    krtest::writeFile(d / "elsewhere/Far.Xyz", "");
    // Two geometry files would be an error without --xyz. The relative name is resolved against
    // the current directory, w.
    Out r = krx(d, {"t.krx", "--xyz", "b.xyz", "--no-run"}, std::nullopt, {}, "w");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(krtest::exists(d / "w/b.kr"));

    // An absolute path elsewhere: still written to the work directory; the last --xyz counts.
    r = krx(d, {"t.krx", "--xyz", "a.xyz", "--xyz", krtest::hostPath(d / "elsewhere/Far.Xyz"), "--no-run"},
            std::nullopt, {}, "w");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[krx] No missing define variables found\n" + generated("Far.kr", "t.krx") + kNoRun);
    EXPECT_TRUE(krtest::exists(d / "w/Far.kr"));
    EXPECT_FALSE(krtest::exists(d / "elsewhere/Far.kr"));
}

// m.xyz would be a valid choice, but a bad --xyz must not fall back to it. The name is shown
// joined to the current directory, and -h is again taken as the option's value.
TEST(KrxXyz, InvalidFileIsReportedWithTheResolvedPath) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt\n");
    krtest::writeFile(d / "m.xyz", "");
    krtest::writeFile(d / "notes.txt", "");
    krtest::makeDirs(d / "sub.xyz");
    const std::string sep = krtest::underWine() ? "\\" : "/";
    for (const std::string x : {"notes.txt", "sub.xyz", "gone.xyz", "-h"}) {
        Out r = krx(d, {"t.krx", "--xyz", x, "--no-run"});
        EXPECT_EQ(r.err, "[krx] --xyz specified file is invalid: " + krtest::hostPath(d.path()) + sep + x + "\n");
        EXPECT_EQ(r.status, 2);
    }
    EXPECT_FALSE(krtest::exists(d / "m.kr"));
}

TEST(KrxBackup, OldTaskFileIsMovedToAStampedName) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt new\n");
    krtest::writeFile(d / "m.xyz", "");
    krtest::writeFile(d / "m.kr", "old one\n");
    Out r = krx(d, {"t.krx", "--no-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The stamp cannot be known beforehand, so the name is read from the directory and then used
    // to build the expected output.
    std::vector<std::string> b = backupsOf(d.path(), "m.kr");
    ASSERT_EQ(b.size(), 1u);
    std::string stamp;
    // 23 is 8 for "m.kr.bak" plus 15 for the stamp: a free name gets no counter.
    EXPECT_TRUE(isBackupName(b[0], "m.kr", &stamp) && b[0].size() == 23) << b[0];
    EXPECT_EQ(r.out, "[krx] No missing define variables found\n[krx] The old file has been backed up: " + b[0] +
                         "\n" + generated("m.kr", "t.krx") + kNoRun);
    EXPECT_EQ(krtest::readFile(d / b[0]), "old one\n");
    EXPECT_EQ(krtest::readFile(d / "m.kr"), "$opt new\n");
}

TEST(KrxBackup, TakenNamesGetACounterOnTheBaseName) {
    TempDir d;
    krtest::writeFile(d / "t.krx", "$opt new\n");
    krtest::writeFile(d / "m.xyz", "");
    krtest::writeFile(d / "m.kr", "old\n");
    // Occupy the stamped name and its .1 for every second around now, in UTC
    // and local time, so that whatever stamp the program forms is taken.
    std::set<std::string> taken;
    const std::time_t now = std::time(nullptr);
    // Covers 33 seconds, from 2 before to 30 after, so the run has to form its stamp within that
    // span. The set drops stamps that are the same in both zones.
    for (std::time_t t = now - 2; t <= now + 30; ++t) {
        for (int local = 0; local < 2; ++local) {
            std::tm tm{};
            if (local) localtime_r(&t, &tm); else gmtime_r(&t, &tm);
            char buf[32];
            std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
            taken.insert(buf);
        }
    }
    for (const std::string& s : taken) {
        krtest::writeFile(d / ("m.kr.bak" + s), "");
        krtest::writeFile(d / ("m.kr.bak" + s + ".1"), "");
    }
    Out r = krx(d, {"t.krx", "--no-run"}, std::nullopt, {{"TZ", "UTC"}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string marker = "[krx] The old file has been backed up: ";
    const std::size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts the name out between the end of the marker and the line end that follows it.
    const std::string name = r.out.substr(at + marker.size(), r.out.find('\n', at) - at - marker.size());
    std::string stamp;
    ASSERT_TRUE(isBackupName(name, "m.kr", &stamp)) << name;
    EXPECT_TRUE(taken.count(stamp)) << name;
    // With the plain name and .1 taken, the next is .2 on the plain name, not a second suffix such
    // as .1.1.
    EXPECT_EQ(name, "m.kr.bak" + stamp + ".2");
    EXPECT_EQ(krtest::readFile(d / name), "old\n");
}

// Template and output are the same file here. The backup moves it away, so its text must have been
// read by then; otherwise there would be nothing left to generate from. The backup holds the
// unfilled original.
TEST(KrxBackup, TemplateThatIsTheOutputIsReadFirst) {
    TempDir d;
    krtest::writeFile(d / "mol.kr", "$opt [x]\n");
    krtest::writeFile(d / "mol.xyz", "");
    Out r = krx(d, {"mol.kr", "--no-run"}, "7\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> b = backupsOf(d.path(), "mol.kr");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(krtest::readFile(d / b[0]), "$opt [x]\n");
    EXPECT_EQ(krtest::readFile(d / "mol.kr"), "define:\n  x: 7\n\n$opt [x]");
}

// Mode 0 does not stop root from reading, so the run goes through a prefix that drops privileges,
// and the directory is opened so that the other user can work in it. The options are built by hand
// because the krx helper takes no prefix.
TEST(KrxFailures, UnreadableTemplateFailsBeforeAnyBackup) {
    KR_SKIP_UNDER_WINE("needs POSIX permissions");
    auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot drop privileges here";
    TempDir d;
    d.openToAll();
    krtest::writeFile(d / "t.krx", "$opt\n");
    krtest::writeFile(d / "m.xyz", "");
    krtest::writeFile(d / "m.kr", "old\n");
    ::chmod((d / "t.krx").c_str(), 0);
    RunOptions o;
    o.args = {"t.krx", "--no-run"};
    o.cwd = d.path();
    o.prefix = *prefix;
    RunResult r = krtest::runKrx(o);
    // Even the line about missing variables is absent, since the template has to be read before
    // its names can be checked.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[krx] Failed to write .kr: " + d / "m.kr" + "\n  reason: open template failed\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(backupsOf(d.path(), "m.kr").empty());
    EXPECT_EQ(krtest::readFile(d / "m.kr"), "old\n");
}

TEST(KrxFailures, BackupThatCannotBeMadeWritesNothing) {
    KR_SKIP_UNDER_WINE("needs POSIX permissions");
    auto prefix = krtest::unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "cannot drop privileges here";
    // Not writable for nobody; or writable but sticky, with root's file in it
    // (nobody may write the file but not rename it).
    for (const mode_t dirMode : {0755, 01777}) {
        // The mode is an integer and shows up in decimal in the trace: 0755 as 493, 01777 as 1023.
        SCOPED_TRACE(dirMode);
        TempDir d;
        krtest::writeFile(d / "w/t.krx", "$opt\n");
        krtest::writeFile(d / "w/m.xyz", "");
        krtest::writeFile(d / "w/m.kr", "old\n");
        ::chmod((d / "w/m.kr").c_str(), 0666);
        ::chmod(d.path().c_str(), 0755);
        ::chmod((d / "w").c_str(), dirMode);
        // By now m.kr is writable for everyone, so overwriting it in place would succeed; the run
        // must still give up once the rename is refused. The directory's own mode was set last,
        // after its files were made.
        RunOptions o;
        o.args = {"t.krx", "--no-run"};
        o.cwd = d / "w";
        o.prefix = *prefix;
        RunResult r = krtest::runKrx(o);
        // This line comes before the failure, so the template is read and checked before the
        // backup is tried.
        EXPECT_EQ(r.out, "[krx] No missing define variables found\n");
        EXPECT_EQ(r.err, "[krx] Failed to backup old .kr: " + d / "w/m.kr" + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(krtest::readFile(d / "w/m.kr"), "old\n");
        // In the sticky directory the user may create files, so this also shows that no temporary
        // or half-written file stays behind.
        EXPECT_EQ(krtest::listDir(d / "w"), (std::vector<std::string>{"m.kr", "m.xyz", "t.krx"}));
    }
}
