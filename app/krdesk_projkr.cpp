// <xxx.projkr> -n <block> --exec/--collect: one command or one collection
// over the same block directory of every molecule of a project.
#include "app/krdesk_projkr.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"
#include "utils/TaskUtils.h"

namespace fs = std::filesystem;

namespace krkit {

namespace {

// Checks a .projkr path and a block name, then visits that block's directory under each molecule
// and either runs a command there or copies matching items into the project's results directory.
// runProjkrMode makes the checks, lets chooseOperation ask when no operation was given, and hands
// one list of molecule directories to runExec or runCollect. Both skip a molecule without the
// block directory, with a message. A failure in one molecule is reported and the loop goes on;
// only an interrupted command ends it early.
const char kPlatformSeparator = static_cast<char>(fs::path::preferred_separator);

// Output name of one collected item: the molecule name goes before the last
// extension of a file, after the whole name of a directory.
std::string collectedName(const std::string& match, const std::string& molecule, bool isDirectory) {
    // Any directory part of the match is dropped, so results stay flat: for mol1, "plot/soc.png"
    // becomes "soc_mol1.png", "a.tar.gz" becomes "a.tar_mol1.gz", and a directory "run.1" becomes
    // "run.1_mol1". A name whose only dot comes first, such as ".log", becomes "_mol1.log".
    std::size_t slash = match.rfind('/');
    std::string last = slash == std::string::npos ? match : match.substr(slash + 1);
    if (isDirectory) return last + "_" + molecule;
    std::size_t dot = last.rfind('.');
    if (dot == std::string::npos) return last + "_" + molecule;
    return last.substr(0, dot) + "_" + molecule + last.substr(dot);
}

// Fills the command or the glob list from the console. False (with the
// message written) when the answer is not usable.
bool chooseOperation(ProjkrCliOptions& options) {
    std::cout << "\nOperation:\n"
              << "  1. Exec some command\n"
              << "  2. Collect results\n"
              << "Choice(1/2): " << std::flush;
    std::string choice;
    // A failed read counts as an empty answer, so end of input falls through to the invalid choice
    // instead of asking again.
    if (!Platform::readLine(choice)) choice.clear();
    if (choice == "1") {
        std::cout << "Command? " << std::flush;
        std::string command;
        if (!Platform::readLine(command)) command.clear();
        options.execCommand = command;
    } else if (choice == "2") {
        std::cout << "Collect glob(s)? (e.g. 'soc*.png plot/*.png *.txt'): " << std::flush;
        std::string line;
        if (!Platform::readLine(line)) line.clear();
        // Blanks separate the globs, so one typed here cannot contain a space; quotes are not
        // interpreted. Empty pieces, as from doubled blanks, are dropped.
        for (const std::string& piece : StringUtils::split(line, ' ')) {
            std::string glob = StringUtils::trim(piece);
            if (!glob.empty()) options.collectGlobs.push_back(glob);
        }
    } else {
        std::cerr << "Invalid choice, exiting." << std::endl;
        return false;
    }
    // Catches a valid choice followed by an empty answer. When this function returns true, exactly
    // one of the two operations is filled, since the caller comes here only with both empty.
    if (options.execCommand.empty() && options.collectGlobs.empty()) {
        std::cerr << "错误: 未提供 --exec 或 --collect" << std::endl;
        return false;
    }
    return true;
}

// Runs the blocks one after another in list order. A failing command does not stop the later ones;
// it shows in the final count and in the exit status.
int runExec(const ProjkrCliOptions& options, const std::string& projkrPath,
            const std::vector<std::string>& taskDirs) {
    std::cout << "\n[ProjKR Exec]\n"
              << "  projkr : " << projkrPath << "\n"
              << "  task   : " << options.taskName << "\n"
              << "  command: " << options.execCommand << (options.dryRun ? "  (dry-run)" : "") << "\n"
              << "\n";
    std::size_t total = 0;
    std::size_t successes = 0;
    for (const std::string& taskDir : taskDirs) {
        // Counted before the directory check, so a skipped molecule still enters the total and
        // keeps the run from ending with status 0.
        ++total;
        const std::string molecule = PathUtils::listedBasename(taskDir);
        const std::string blockDir = PathUtils::joinPath(taskDir, options.taskName);
        if (!PathUtils::directoryExists(blockDir)) {
            std::cout << "[skip] " << molecule << " : " << blockDir << " (not found)\n";
            continue;
        }
        std::cout << "\n>>> [" << molecule << "] " << blockDir << "\n"
                  << "$ " << options.execCommand << "\n";
        if (options.dryRun) {
            // A dry run counts each existing block as a success, so it returns 0 exactly when no
            // molecule lacks the block directory.
            ++successes;
            continue;
        }
        // The command writes to the same console; keep our lines before its output.
        std::cout << std::flush;
        const TaskUtils::CommandEnd end = TaskUtils::runCommandIn(blockDir, options.execCommand);
        if (end == TaskUtils::CommandEnd::Interrupted) {
            // Ctrl-C stopped the command: the user wants the run to end here.
            std::cerr << "Interrupted.\n" << std::flush;
            // The total so far would leave out the molecules not reached, so the full list size is
            // shown here.
            std::cout << "\nSuccessfully executed " << successes << "/" << taskDirs.size() << " blocks." << std::endl;
            return TaskUtils::kInterruptedStatus;
        }
        if (end == TaskUtils::CommandEnd::Succeeded) {
            ++successes;
        } else {
            std::cerr << "Warning: command failed in " << blockDir << std::endl;
        }
    }
    std::cout << "\nSuccessfully executed " << successes << "/" << total << " blocks." << std::endl;
    // With three molecules, one lacking the block and two succeeding, this prints 2/3 and returns
    // 2.
    return successes == total ? 0 : 2;
}

// Copies each item under a name that carries its molecule, because the same file name usually
// occurs in every block. Misses and failed copies are only reported: past the creation of the
// results directory the status is 0.
int runCollect(const ProjkrCliOptions& options, const std::string& projkrPath,
               const std::string& projectDir, const std::vector<std::string>& taskDirs) {
    const std::string resultsDir = PathUtils::joinPath(projectDir, "results");
    if (!PathUtils::directoryExists(resultsDir) && !PathUtils::createDirectory(resultsDir, true)) {
        std::cerr << "错误: 无法创建 results 目录: " << resultsDir << std::endl;
        return 1;
    }
    std::cout << "\n[ProjKR Collect]\n"
              << "  projkr  : " << projkrPath << "\n"
              << "  task    : " << options.taskName << "\n"
              << "  patterns: " << joinTokens(options.collectGlobs, " ")
              << (options.dryRun ? "  (dry-run)" : "") << "\n"
              << "  results : " << resultsDir << "\n"
              << "\n";

    // Collected names are the file system's: they name entries of this directory alone.
    fs::path fsResults;
    Platform::toFsPath(resultsDir, fsResults);
    std::string destinationPrefix = resultsDir;
    if (destinationPrefix.empty() || (destinationPrefix.back() != '/' && destinationPrefix.back() != '\\')) {
        // The separator constant is narrowed from wchar_t on Windows; it is an ASCII character on
        // either platform, so the cast loses nothing.
        destinationPrefix.push_back(kPlatformSeparator);
    }

    std::size_t collected = 0;
    std::size_t missing = 0;
    // Destination -> source of what this run collected: a later item of the
    // same output name would replace an earlier result without a word.
    std::unordered_map<std::string, std::string> collectedFrom;
    for (const std::string& taskDir : taskDirs) {
        const std::string molecule = PathUtils::listedBasename(taskDir);
        const std::string blockDir = PathUtils::joinPath(taskDir, options.taskName);
        if (!PathUtils::directoryExists(blockDir)) {
            std::cout << "[skip] " << molecule << " : " << blockDir << " (not found)\n";
            // Counts molecules without the block directory, not globs that matched nothing; those
            // get a [miss] line alone.
            ++missing;
            continue;
        }
        for (const std::string& glob : options.collectGlobs) {
            const std::vector<std::string> matches = listFilesByGlob(blockDir, glob);
            if (matches.empty()) {
                std::cout << "[miss] " << molecule << " : " << blockDir << " / " << glob << "\n";
            }
            for (const std::string& match : matches) {
                const std::string source = PathUtils::joinListedName(blockDir, match);
                fs::path fsSource;
                if (!Platform::toFsPath(source, fsSource)) {
                    std::cerr << "Warning: failed to copy " << source << std::endl;
                    continue;
                }
                std::error_code ec;
                const fs::file_status st = fs::status(fsSource, ec);
                // A not_found result is let through: status follows links, so a link to nothing
                // reports it, yet copyRecursive can still re-create the link. Other errors leave
                // the type unknown, and the output name depends on it.
                if (ec && st.type() != fs::file_type::not_found) {
                    std::cerr << "Warning: failed to copy " << source << std::endl;
                    continue;
                }
                const bool isDirectory = st.type() == fs::file_type::directory;
                const std::string name = collectedName(match, molecule, isDirectory);
                const std::string destination = destinationPrefix + name;
                Platform::rememberListedName(destination, fsResults, name);
                fs::path fsDestination;
                if (!Platform::toFsPath(destination, fsDestination)) {
                    std::cerr << "Warning: failed to copy " << source << std::endl;
                    continue;
                }
                const auto earlier = collectedFrom.find(destination);
                // Two subdirectories can yield one name: "a/x.png" and "b/x.png" of mol1 both map
                // to "x_mol1.png", and the second is refused. The same source matched again by
                // another glob passes, as it would only replace itself.
                if (earlier != collectedFrom.end() && earlier->second != source) {
                    std::cout << std::flush;
                    std::cerr << "Warning: failed to copy " << source << ": " << destination
                              << " was already collected from " << earlier->second << std::endl;
                    continue;
                }
                std::cout << "[copy] " << source << " -> " << destination << "\n";
                if (options.dryRun || copyRecursive(fsSource, fsDestination, true)) {
                    ++collected;
                    // Recorded only after a copy that worked, so a failed one leaves the name free
                    // for a later item. A dry run records too and thus shows the same name
                    // clashes.
                    collectedFrom.emplace(destination, source);
                } else {
                    std::cout << std::flush;
                    std::cerr << "Warning: failed to copy " << source << std::endl;
                }
            }
        }
    }
    std::cout << "\nCollected " << collected << " item(s) into " << resultsDir << ".\n";
    if (missing > 0) {
        std::cout << "Note: " << missing << " molecule(s) missing block directory '" << options.taskName
                  << "'.\n";
    }
    std::cout << std::flush;
    return 0;
}

}  // namespace

// Takes the options by value because chooseOperation may fill them in. File, block name and
// conflicting options are checked before the prompt, so nobody is asked for a command that could
// not run.
int runProjkrMode(ProjkrCliOptions options, const std::string& programName) {
    const std::string projkrPath = PathUtils::getAbsolutePath(options.projkrPath);
    if (!PathUtils::fileExists(projkrPath)) {
        std::cerr << "错误: .projkr 文件不存在: " << projkrPath << std::endl;
        return 1;
    }
    if (options.taskName.empty()) {
        std::cerr << "错误: 需要 -n/--name 指定任务块名称" << std::endl;
        printProjkrUsage(programName);
        return 1;
    }
    const std::vector<std::string> blocks = TaskUtils::parseTaskBlocks(projkrPath);
    bool known = false;
    for (const std::string& b : blocks) {
        // The comparison is exact, letter case included; the name later serves as the directory
        // name under each molecule.
        if (b == options.taskName) {
            known = true;
            break;
        }
    }
    if (!known) {
        std::cerr << "错误: 在 .projkr 中未找到任务块 $" << options.taskName << std::endl;
        if (!blocks.empty()) std::cerr << "可用任务块: " << joinTokens(blocks, ", ") << std::endl;
        return 1;
    }
    if (!options.execCommand.empty() && !options.collectGlobs.empty()) {
        std::cerr << "错误: --exec 和 --collect 不能同时使用（请二选一）" << std::endl;
        return 1;
    }
    if (options.execCommand.empty() && options.collectGlobs.empty() && !chooseOperation(options)) {
        return 1;
    }

    // The project is the directory holding the .projkr file, made absolute above; molecules are
    // searched from there and results is created in it.
    const std::string projectDir = PathUtils::getDirname(projkrPath);
    const std::vector<std::string> taskDirs = TaskUtils::findTaskDirectories(projectDir);
    if (taskDirs.empty()) {
        std::cerr << "错误: 在项目目录中未找到任何分子任务目录: " << projectDir << std::endl;
        return 1;
    }
    // Exactly one operation is set by now, so an empty command means there are globs to collect.
    if (!options.execCommand.empty()) return runExec(options, projkrPath, taskDirs);
    return runCollect(options, projkrPath, projectDir, taskDirs);
}

}  // namespace krkit
