#pragma once

// Helpers of krdesk's entry point: usage texts, the options of the .projkr
// form, and the test project.

#include <functional>
#include <string>
#include <vector>

namespace krkit {

// Options of the ProjKR batch mode, filled by main from the command line.
struct ProjkrCliOptions {
    std::string projkrPath;                 // the first argument, unchanged
    std::string taskName;                   // -n/--name; empty when not given
    std::string execCommand;                // --exec; empty when not given
    std::vector<std::string> collectGlobs;  // every --collect pattern, in order
    bool dryRun = false;                    // --dry-run
};

// Main usage text followed by the ProjKR usage text, on standard output.
void printUsage(const std::string& programName);

// The ProjKR usage text alone (an empty line, 22 lines, an empty line).
void printProjkrUsage(const std::string& programName);

// The texts themselves, as printed (every line ends in a line feed).
std::string usageText(const std::string& programName);
std::string projkrUsageText(const std::string& programName);

// True for the seven option words of the .projkr form (exact match): the
// set kFlags, built on first use.
bool isProjkrFlag(const std::string& word);

// Elements in order with the separator between neighbours.
std::string joinTokens(const std::vector<std::string>& tokens,
                       const std::string& separator);

// -t: writes test/test.kr and test/test.xyz below the working directory.
// Throws std::filesystem::filesystem_error when "test" cannot be made a
// directory; main reports it.
void createTestFiles();

// The two built-in sample texts written by createTestFiles.
const std::string& sampleTaskText();
const std::string& sampleGeometryText();

// ---- argument reading, kept apart from main so that it can be unit-tested ----

// Outcome of reading the words after a .projkr path.
struct ProjkrArgsResult {
    bool ok = false;          // false: print the ProjKR usage, do not run
    int failStatus = 1;       // status when !ok: 0 when a help word was present
    std::string error;        // message for standard error (may be empty)
    ProjkrCliOptions options;
};

// args are the whole argument vector (args[0] program, args[1] the .projkr path).
ProjkrArgsResult parseProjkrArgs(const std::vector<std::string>& args);

struct MergeArgsResult {
    bool ok = false;
    std::string error;        // message when !ok (status 1)
    std::vector<std::string> names;
    std::string outputName = "merged_task.kr";
    bool dirGiven = false;
    std::string templateDir;  // value of the last -d/--dir
};

// onDir is called with each -d/--dir value as it is read (main loads that
// directory's library at that point).
MergeArgsResult parseMergeArgs(const std::vector<std::string>& args,
                               const std::function<void(const std::string&)>& onDir = {});

struct VariableArgsResult {
    bool ok = false;
    std::string error;        // message when !ok (status 1)
    std::string taskFile;
    std::string templateName;
};

VariableArgsResult parseVariableArgs(const std::vector<std::string>& args);

// True when the first argument selects the .projkr form.
bool isProjkrPathArgument(const std::string& word);

}  // namespace krkit
