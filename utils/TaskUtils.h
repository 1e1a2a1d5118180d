// Task-directory operations of krdesk: commands run through the command
// interpreter, console selection from numbered lists, and (below) the project
// tree, completion records and task-file blocks.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace TaskUtils {

// ---- Commands and console selection (TaskUtils_commands.cpp) ----

// Runs one command line through the command interpreter, unchanged. A command
// that trims to nothing is not run and gives false. True when it ran and its
// exit status was 0.
bool runSystemCommand(const std::string& command);

// The text in double quotes with inner double quotes escaped, for a command
// line. (Linux additionally escapes `$`, backtick and `\`; see Platform.)
std::string quoteShellArgument(const std::string& text);

// Runs `command` with the working directory switched to `directory` for the
// duration of the call. False when the command is blank, the current
// directory cannot be read, the switch fails (nothing is run then) or the
// exit status is not 0. A failed switch back is ignored. Prints nothing.
bool executeCommand(const std::string& directory, const std::string& command);

// How a command ended. Interrupted: stopped from the keyboard (Ctrl-C,
// Ctrl-\), which the interpreter's child got while krdesk ignored it; a loop
// over directories then runs no further one and ends with
// kInterruptedStatus.
enum class CommandEnd { Succeeded, Failed, Interrupted };
constexpr int kInterruptedStatus = 130;

// executeCommand, telling a failure from an interrupt.
CommandEnd runCommandIn(const std::string& directory, const std::string& command);

// A placeholder of a typed command line: bytes [begin, end) stand for the
// name `value` (a script's path, a block or molecule name).
struct CommandValue {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string value;
};

// The typed line with each placeholder replaced by its value as text, as
// the console shows it. Values in ascending, non-overlapping order.
std::string showWithValues(const std::string& typed, const std::vector<CommandValue>& values);

// Runs the typed line as runCommandIn does, each placeholder standing for
// its value: the value reaches the command as the text it is and is never
// read as shell syntax (Platform::commandWithValues). When the platform
// cannot pass a value safely nothing is run, the end is Failed and
// `refusal` says why (it is cleared otherwise).
CommandEnd runWithValuesIn(const std::string& directory, const std::string& typed,
                           const std::vector<CommandValue>& values, std::string& refusal);

// Prints `prompt` and the index prompt, reads one line of numbers ("1 2 3"
// or "1,2,3") and gives the chosen 0-based indexes below `count`, ascending
// and unique. Invalid pieces are dropped silently; an empty line or end of
// input gives an empty list.
std::vector<int> getUserSelection(const std::string& prompt, int count);

// The ".kr" entries of `directory` (platform order, not recursive). One is
// taken at once; with several the user picks one by number, asked again
// until valid. "" when there is none (message on stderr), on a file-system
// error (message on stderr) or at the end of input.
std::string selectTaskFile(const std::string& directory);

}  // namespace TaskUtils

// ==== Project tree, completion records and task-file block operations ====
// (their declarations follow in their own `namespace TaskUtils { }` block)

namespace TaskUtils {

// ---- Project tree (TaskUtils_project.cpp) ----

// Makes <projectDir>\<stem> with a copy of the geometry file and <stem>.kr,
// a relative link to "../<project template name>". Reports on the console;
// an existing entry of that name is only warned about.
void createTaskDirectory(const std::string& projectDir, const std::string& geometryFile,
                         const std::string& projkrFile);

// Where molecule directories are built before they take their names: one
// directory of the temporary form in the project directory, made when the
// first one is built and removed, with whatever is left in it, at the end
// of its scope. One for a whole run saves two directory operations a
// molecule.
class TaskDirectoryStaging {
public:
    explicit TaskDirectoryStaging(std::string projectDir) : projectDir_(std::move(projectDir)) {}
    ~TaskDirectoryStaging();
    TaskDirectoryStaging(const TaskDirectoryStaging&) = delete;
    TaskDirectoryStaging& operator=(const TaskDirectoryStaging&) = delete;
    // The staging directory's path text, made on the first call; a failure
    // throws std::filesystem::filesystem_error naming `forDir`.
    const std::string& text(const std::string& forDir);

private:
    std::string projectDir_;
    std::string text_;
};

// The same, built in `staging` (of the same project directory).
void createTaskDirectory(const std::string& projectDir, const std::string& geometryFile,
                         const std::string& projkrFile, TaskDirectoryStaging& staging);
// Full paths of the .xyz/.gjf/.com/.log entries of `directory` (platform
// order). Messages on stderr for a listing error or when none is found.
std::vector<std::string> collectGeometryFiles(const std::string& directory);
// First entry (byte order) whose name contains ".projkr", or "".
std::string findProjkrFile(const std::string& directory);
bool isProjectDirectory(const std::string& directory);
// The only "*.kr" entry of `directory`, or "" for none or several.
std::string findUniqueKrFile(const std::string& directory);
// Subdirectories (sorted, no dot names) holding an entry with extension ".kr".
std::vector<std::string> findTaskDirectories(const std::string& projectDir);
// Subdirectories (sorted, dot names too) holding a "*.kr" entry. The block
// names do not narrow the result.
std::vector<std::string> findMatchingDirectories(const std::string& projectDir,
                                                 const std::vector<std::string>& blockNames);
// Names (not paths) of the regular files of `directory`, sorted.
std::vector<std::string> listScripts(const std::string& directory);
// False when a geometry file (.xyz, .com, .gjf) of the same stem lies beside
// the task file, or the path is not a regular file.
bool isProjectTemplateKr(const std::string& taskFilePath);

// ---- Completion records kr.status (TaskUtils_status.cpp) ----

// The -r mode: deletes every kr.status below ".", reporting each one.
void redoAllTasks();
// Drops the lines of `blockNames` (and blank lines) from <taskDir>\kr.status;
// deletes the record when nothing is left. True also when there is none.
bool clearTaskStatus(const std::string& taskDir, const std::vector<std::string>& blockNames);
// The same; when it fails (the record cannot be read, rewritten or removed)
// `reason` says why.
bool clearTaskStatus(const std::string& taskDir, const std::vector<std::string>& blockNames, std::string& reason);
// The record beside the task file lists the block (lines compared trimmed).
bool isTaskCompleted(const std::string& taskFilePath, const std::string& blockName);
// Appends the block to the record unless it is listed already.
bool markTaskAsCompleted(const std::string& taskFilePath, const std::string& blockName);
// Log-file checks: "Normal termination" (and the ORCA marker for the second),
// in the last 3 lines when `tailOnly`, else anywhere.
bool checkNormalTermination(const std::string& logPath, bool tailOnly);
bool checkTaskCompletion(const std::string& logPath, bool tailOnly);
// The ORCA marker in the last 100 lines; logs through Logger.
bool isOrcaTaskCompleted(const std::string& logPath);

// ---- Task-file blocks (TaskUtils_blocks.cpp) ----

// Block names of a task file in file order (trimmed "$" lines, quotes
// removed); empty when the file cannot be read.
std::vector<std::string> parseTaskBlocks(const std::string& taskFilePath);
// Copies the named blocks of the project template into the target task file
// (replacing blocks of the same name, appending missing ones).
bool applyTaskBlocksFromProjkr(const std::string& projkrPath, const std::vector<std::string>& blockNames,
                               const std::string& targetPath);
// applyTaskBlocksFromProjkr for the first task file of every task directory.
bool updateProjectTaskFiles(const std::string& projectDir, const std::string& projkrPath,
                            const std::vector<std::string>& blockNames);
// Rewrites every $"name" of the file as $name; reports on the console.
void redoTaskFile(const std::string& taskFilePath);
// Rewrites $"name" as $name for the given names; no message.
bool clearTaskQuotes(const std::string& taskFilePath, const std::vector<std::string>& blockNames);

}  // namespace TaskUtils
