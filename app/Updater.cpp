// -u / --update: redo chosen blocks through the engine, or run the user's
// scripts, in every task directory of the project in the working directory.
#include "app/Updater.h"

#include <climits>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utils/ConfigUtils.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/TaskUtils.h"

namespace krkit {

namespace {

std::string readAnswer() {
    std::string line;
    if (!Platform::readLine(line)) line.clear();
    return line;
}

// A placeholder of the typed line: "[digits]" (a script), "[taskname]" or
// "[inputname]".
struct Placeholder {
    enum Kind { Script, TaskName, InputName } kind;
    std::size_t begin;  // at '['
    std::size_t end;    // just after ']'
    std::string digits;
};

// Every placeholder from left to right, each search going on after the last
// match: one pass, so nothing a placeholder stands for is searched again.
std::vector<Placeholder> findPlaceholders(const std::string& command) {
    static const std::string kTask = "[taskname]";
    static const std::string kInput = "[inputname]";
    std::vector<Placeholder> found;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] != '[') {
            ++i;
            continue;
        }
        if (command.compare(i, kTask.size(), kTask) == 0) {
            found.push_back({Placeholder::TaskName, i, i + kTask.size(), ""});
            i += kTask.size();
            continue;
        }
        if (command.compare(i, kInput.size(), kInput) == 0) {
            found.push_back({Placeholder::InputName, i, i + kInput.size(), ""});
            i += kInput.size();
            continue;
        }
        std::size_t j = i + 1;
        while (j < command.size() && command[j] >= '0' && command[j] <= '9') ++j;
        if (j > i + 1 && j < command.size() && command[j] == ']') {
            found.push_back({Placeholder::Script, i, j + 1, command.substr(i + 1, j - i - 1)});
            i = j + 1;
        } else {
            ++i;
        }
    }
    return found;
}

// The digits as a number; false when it does not fit a 32-bit signed integer.
bool parseScriptNumber(const std::string& digits, int& n) {
    // Expects digits only. The limit is tested after each digit, so the value cannot grow beyond
    // what a long long holds however long the input is. On failure n keeps its old value. "007"
    // gives 7.
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return false;
    }
    n = static_cast<int>(value);
    return true;
}

std::string withoutLeadingZeros(const std::string& digits) {
    // Used for the message about a number too large for an int, so that 00099999999999 is shown as
    // 99999999999. Zeros alone become a single "0".
    std::size_t k = digits.find_first_not_of('0');
    return k == std::string::npos ? "0" : digits.substr(k);
}

// A listed script's path in the form the shell can open.
std::string scriptPathForShell(const std::string& scriptsDir, const std::string& name) {
    const std::string path = PathUtils::joinListedName(scriptsDir, name);
    std::filesystem::path fsPath;
    if (!Platform::toFsPath(path, fsPath)) return path;
    return Platform::fromFsPath(fsPath);
}

// A command of the loop was stopped from the keyboard: no further directory.
int interrupted(int successes, std::size_t fullTotal) {
    std::cout << std::flush;
    std::cerr << "Interrupted.\n" << std::flush;
    std::cout << "\nSuccessfully executed " << successes << "/" << fullTotal << " tasks." << std::endl;
    return TaskUtils::kInterruptedStatus;
}

int redoOperation(const std::string& projectDir, const std::vector<std::string>& chosen) {
    const std::vector<std::string> taskDirs = TaskUtils::findTaskDirectories(projectDir);
    if (taskDirs.empty()) {
        std::cout << "No task directories found in the project" << std::endl;
        return 0;
    }
    // A record that still lists a chosen block makes the engine pass it over;
    // running its old comd then would redo nothing the user asked for.
    std::set<std::string> notCleared;
    for (const std::string& dir : taskDirs) {
        std::string reason;
        if (TaskUtils::clearTaskStatus(dir, chosen, reason)) {
            std::cout << "Directory " << dir << " cleared." << std::endl;
        } else {
            std::cout << std::flush;
            std::cerr << "Failed to rewrite " << PathUtils::joinPath(dir, "kr.status") << ": " << reason
                      << std::endl;
            notCleared.insert(dir);
        }
    }
    // Taken before the engine runs, which may add directories.
    const std::vector<std::string> comdDirs = TaskUtils::findMatchingDirectories(projectDir, chosen);

    std::cout << std::flush;
    const TaskUtils::CommandEnd engine =
        TaskUtils::runCommandIn(projectDir, "kelvrun " + TaskUtils::quoteShellArgument(projectDir));
    if (engine == TaskUtils::CommandEnd::Interrupted) {
        std::cerr << "Interrupted.\n" << std::flush;
        return TaskUtils::kInterruptedStatus;
    }
    if (engine != TaskUtils::CommandEnd::Succeeded) {
        std::cerr << "Failed to execute kelvrun!" << std::endl;
        return 0;
    }
    std::cout << "kelvrun completed." << std::endl;
    std::cout << "\nkelvrun completed, run comd now? (y/n): " << std::flush;
    const std::string answer = readAnswer();
    if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes") {
        std::cout << "\nskip comd." << std::endl;
        return 0;
    }

    const std::size_t fullTotal = comdDirs.size() * chosen.size();
    int total = 0;
    int successes = 0;
    for (const std::string& dir : comdDirs) {
        for (const std::string& block : chosen) {
            const std::string blockDir = PathUtils::joinPath(dir, block);
            const std::string comd = PathUtils::joinPath(blockDir, "comd");
            ++total;
            if (!PathUtils::fileExists(comd)) {
                std::cout << "  comd file not found in " << blockDir << " , skipping." << std::endl;
                continue;
            }
            if (notCleared.count(dir) != 0) {
                std::cerr << "    Warning: bash comd not run in directory " << blockDir << " (kr.status not rewritten)"
                          << std::endl;
                continue;
            }
            std::cout << "Executing bash comd in directory " << blockDir << std::endl;
            if (TaskUtils::runCommandIn(blockDir, "rm *.zvek") == TaskUtils::CommandEnd::Interrupted) {
                return interrupted(successes, fullTotal);
            }
            const TaskUtils::CommandEnd end = TaskUtils::runCommandIn(blockDir, "bash comd");
            if (end == TaskUtils::CommandEnd::Interrupted) return interrupted(successes, fullTotal);
            if (end == TaskUtils::CommandEnd::Succeeded) {
                ++successes;
            } else {
                std::cerr << "    Warning: Failed to execute bash comd in directory " << blockDir << std::endl;
            }
        }
    }
    std::cout << "\nSuccessfully executed " << successes << "/" << total << " tasks." << std::endl;
    return 0;
}

int scriptOperation(const std::string& projectDir, const std::vector<std::string>& chosen) {
    std::string scriptsDir = ConfigUtils::lookupSetting("KELVRUN_SCRIPTS_PATH", "./conf/scripts");
    // Every block directory runs the scripts that were listed here. A path
    // from the root of a drive ("\\x", "/x") or on a drive ("C:x") is no
    // path below the working directory.
    const bool belowHere = !scriptsDir.empty() && !PathUtils::isAbsolutePath(scriptsDir) &&
                           scriptsDir[0] != '/' && scriptsDir[0] != '\\' &&
                           !(scriptsDir.size() >= 2 && scriptsDir[1] == ':');
    if (belowHere) scriptsDir = PathUtils::getAbsolutePath(scriptsDir);

    const std::vector<std::string> scripts = TaskUtils::listScripts(scriptsDir);
    if (scripts.empty()) {
        std::cerr << "No available scripts found in " << scriptsDir << std::endl;
        return 0;
    }
    std::cout << "\nAvailable scripts:\n";
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        std::cout << "  [" << (i + 1) << "] " << scripts[i] << "\n";
    }
    std::cout << "\nEnter the command to execute (using [1], [2], [3] etc. to represent the corresponding script):\n"
              << "Script placeholders: [1], [2], [3] etc. represent the corresponding script\n"
              << "System placeholders: [taskname] = task block name, [inputname] = task block name_original file name\n"
              << "e.g. bash [2] -i [inputname]\n"
              << "e.g. [5] --task [taskname] --output [inputname].out\n"
              << "Command? " << std::flush;
    const std::string typed = readAnswer();
    if (typed.empty()) {
        std::cout << "No command entered, exiting." << std::endl;
        return 0;
    }

    const std::vector<Placeholder> placeholders = findPlaceholders(typed);
    // The script placeholders with their paths; the other two are filled in
    // per block directory.
    std::vector<TaskUtils::CommandValue> values;
    for (const Placeholder& ph : placeholders) {
        if (ph.kind != Placeholder::Script) {
            values.push_back({ph.begin, ph.end, std::string()});
            continue;
        }
        int n = 0;
        const bool fits = parseScriptNumber(ph.digits, n);
        if (!fits || n < 1 || n > static_cast<int>(scripts.size())) {
            std::cerr << "Invalid script number [" << (fits ? std::to_string(n) : withoutLeadingZeros(ph.digits))
                      << "]" << std::endl;
            std::cout << "Available range: [1] - [" << scripts.size() << "]" << std::endl;
            return 0;
        }
        values.push_back({ph.begin, ph.end, scriptPathForShell(scriptsDir, scripts[static_cast<std::size_t>(n) - 1])});
    }
    std::vector<TaskUtils::CommandValue> scriptValues;
    for (std::size_t k = 0; k < placeholders.size(); ++k) {
        if (placeholders[k].kind == Placeholder::Script) scriptValues.push_back(values[k]);
    }

    const std::vector<std::string> dirs = TaskUtils::findMatchingDirectories(projectDir, chosen);
    if (dirs.empty()) {
        std::cout << "No matching task directories found." << std::endl;
        return 0;
    }
    std::cout << "\nExecuting command in the following task block directories: "
              << TaskUtils::showWithValues(typed, scriptValues) << std::endl;

    int total = 0;
    int successes = 0;
    for (const std::string& dir : dirs) {
        const std::string molecule = PathUtils::listedBasename(dir);
        for (const std::string& block : chosen) {
            const std::string blockDir = PathUtils::joinPath(dir, block);
            ++total;
            if (!PathUtils::directoryExists(blockDir)) {
                std::cout << "  Directory not found " << blockDir << " , skipping" << std::endl;
                continue;
            }
            for (std::size_t k = 0; k < placeholders.size(); ++k) {
                if (placeholders[k].kind == Placeholder::TaskName) values[k].value = block;
                if (placeholders[k].kind == Placeholder::InputName) values[k].value = block + "_" + molecule;
            }
            std::cout << "  Executing command in directory " << blockDir << ": "
                      << TaskUtils::showWithValues(typed, values) << std::endl;
            std::string refusal;
            const TaskUtils::CommandEnd end = TaskUtils::runWithValuesIn(blockDir, typed, values, refusal);
            if (end == TaskUtils::CommandEnd::Interrupted) return interrupted(successes, dirs.size() * chosen.size());
            if (end == TaskUtils::CommandEnd::Succeeded) {
                ++successes;
            } else {
                std::cerr << "    Warning: Failed to execute command in directory " << blockDir << std::endl;
                if (!refusal.empty()) std::cerr << "      Not run: " << refusal << "." << std::endl;
            }
        }
    }
    std::cout << "\nSuccessfully executed " << successes << "/" << total << " tasks." << std::endl;
    return 0;
}

}  // namespace

int updateMode(const std::string& /*unusedArgument*/) {
    const std::string projectDir = PathUtils::getCurrentDirectory();
    const std::string projkr = TaskUtils::findProjkrFile(projectDir);
    if (projkr.empty()) {
        std::cerr << "No projkr file found in current directory" << std::endl;
        return 0;
    }
    std::cout << "Found projkr file: " << PathUtils::listedBasename(projkr) << std::endl;

    const std::vector<std::string> blocks = TaskUtils::parseTaskBlocks(projkr);
    if (blocks.empty()) {
        std::cerr << "No task blocks found in projkr file" << std::endl;
        return 0;
    }
    std::cout << "\ntask blocks:\n";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::cout << "  " << (i + 1) << ". $" << blocks[i] << "\n";
    }
    std::cout << std::flush;

    const std::vector<int> indexes =
        TaskUtils::getUserSelection("\nSelect the task blocks to operate:", static_cast<int>(blocks.size()));
    if (indexes.empty()) {
        std::cout << "No task blocks selected, exiting." << std::endl;
        return 0;
    }
    std::vector<std::string> chosen;
    for (int i : indexes) chosen.push_back(blocks[static_cast<std::size_t>(i)]);

    std::cout << "\nSelected task blocks:\n";
    for (const std::string& name : chosen) std::cout << "  $" << name << "\n";
    std::cout << "\nOperation:\n"
              << "  1 Redo kelvrun for the selected task blocks (optionally execute comd)\n"
              << "  2 Run custom scripts in the matching task directories\n"
              << "Choice(1/2): " << std::flush;
    const std::string choice = readAnswer();
    if (choice == "1") return redoOperation(projectDir, chosen);
    if (choice == "2") return scriptOperation(projectDir, chosen);
    std::cout << "Invalid choice, exiting." << std::endl;
    return 0;
}

}  // namespace krkit
