// krdesk's platform layer: the few operations whose Windows and Linux forms
// differ. Platform_win32.cpp uses the real Windows calls; Platform_posix.cpp
// stands in for them on Linux. Nothing outside these files tests the platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Platform {

// Path text (UTF-8, separators "/" or "\") to the form the file system takes.
// Windows: UTF-8 to UTF-16, unchanged otherwise. Linux: every "\" becomes "/",
// except in the part that names what the file system gave (see
// rememberListedName). Text that is not valid UTF-8 fails: false, `out`
// untouched.
bool toFsPath(const std::string& utf8, std::filesystem::path& out);

// A file-system path back to UTF-8 text (platform separators kept).
std::string fromFsPath(const std::filesystem::path& path);

// True when the UTF-8 text is well formed (no overlong forms, no surrogates).
bool isValidUtf8(const std::string& text);

// The absolute-path test's platform addition: Linux also takes a path that
// begins with "/" as absolute (prefix "/"); Windows adds nothing.
bool hasRootSlashPrefix(const std::string& path);

// Runs a command line through the command interpreter (cmd.exe on Windows,
// /bin/sh on Linux) and gives its exit status; -1 when it could not be run.
// On Windows the line is wrapped in one more pair of double quotes, the pair
// that cmd.exe /c removes, so quoted words keep their quotes.
int runShell(const std::string& commandLine);

// True when runShell's status says the command was stopped from the
// keyboard: on Linux SIGINT or SIGQUIT, whether the shell died of the signal
// or exited with 128 + its number, as a shell does when its child did; on
// Windows the exit code of a console Ctrl-C.
bool shellStatusIsInterrupt(int status);

// Why the last failed system call of this thread failed (errno on Linux,
// GetLastError on Windows); cleared before a call whose reason is wanted.
std::error_code lastSystemError();
void clearLastSystemError();

// Shell-quotes one text for a command line: "text" with inner double quotes
// escaped; on Linux `$`, backtick and `\` are escaped as well.
std::string quoteForShell(const std::string& text);

// Where a text goes into a command line, as the command interpreter reads
// the line up to there: outside quotes, inside "...", inside '...', inside
// $'...' or in a comment (the last three on Linux only); `escaped` when the
// byte before is an escape (a backslash, or "^" outside quotes on Windows)
// that takes the next byte; `backquotes` counts the `...` commands around it.
enum class ShellPlace { Outside, DoubleQuoted, SingleQuoted, AnsiQuoted, Comment };
struct ShellContext {
    ShellPlace place = ShellPlace::Outside;
    bool escaped = false;
    int backquotes = 0;
};

// The context before each byte of `command` and after its last one
// (command.size() + 1 entries).
std::vector<ShellContext> shellContexts(const std::string& command);

// One placeholder of a typed command line: bytes [begin, end) stand for
// `value`, a name that must reach the command as the text it is.
struct ShellValue {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string value;
};

// What the interpreter is given for a typed line and its values.
struct ShellCommand {
    std::string line;
    // Variables the line refers to, set for the command's run alone.
    std::vector<std::pair<std::string, std::string>> environment;
    // Why the line cannot be run; empty when it can.
    std::string refusal;
};

// The typed line with each value written for its place (values in
// ascending, non-overlapping order). Linux: no value becomes shell text;
// each is in an environment variable of its own (KRDESK_V1, ...) and its
// placeholder becomes a reference the shell expands once and never parses:
// "${V}" outside quotes, ${V} inside "...", '"${V}"' inside '...' and $'...'.
// Windows: a plain value as it is, any other one word in "..." outside
// quotes and as it is inside them, each "%" of it between quotes so that
// cmd.exe expands no variable; a value holding a double quote or a line
// break is refused.
ShellCommand commandWithValues(const std::string& typed, const std::vector<ShellValue>& values);

// Working directory as UTF-8 text ("" when it cannot be read); the switch
// takes UTF-8 text and fails on invalid UTF-8 or a missing directory.
std::string currentDirectory();
bool changeDirectory(const std::string& utf8Path);

// The working directory without currentDirectory()'s 259-byte cap on
// Windows (the same as currentDirectory() on Linux); "" when unreadable.
// For callers that must come back to it, such as a command run elsewhere.
std::string workingDirectory();

// Path of the running executable as UTF-8 text ("" when unknown).
std::string executablePath();

// Every "NAME=value" entry of the process environment, in the platform's
// order, as UTF-8 (Windows reads the wide block).
std::vector<std::string> environmentBlock();

// The value of an environment variable as UTF-8; false when it is not set
// (an empty value is set).
bool getEnv(const std::string& name, std::string& value);

// Sets (or with an empty value, on Windows, removes) an environment variable.
bool setEnv(const std::string& name, const std::string& value);

// One key from the console without echo or line buffering, as the Windows
// console read gives it: arrows and other special keys come as two calls,
// first 0 or 224 and then the scan code (up 72, down 80, right 77, left 75).
// A lone Esc gives 27. End of input gives -1. On Linux the key is taken from
// the same buffer as std::cin's line reads, so piped keys stay in order, and
// a stop (Ctrl-Z) and resume (fg), or a resize of the terminal, while the
// key is awaited gives kKeyResumed, after which the caller draws its screen
// again.
constexpr int kKeyResumed = -2;
int readKey();

// One answer line from standard input, without its line end, as
// std::getline gives it: false at the end of input with nothing read. The
// caller has written the prompt. A console or terminal line is edited by
// character (Left, Right, Home, End, Backspace, Delete; no escape sequence
// is ever text, no length limit; on Linux Ctrl-D on an empty line answers
// with the empty line); on Linux a CR before the line feed of a piped line
// belongs to the line end, as in the Windows build. Shares std::cin's
// buffer with readKey().
bool readLine(std::string& line);

// Clears the console screen ("cls" on Windows; ESC[H ESC[2J on Linux).
void clearScreen();

// Creates a symbolic link `link` whose text is `target` (relative kept as is)
// and checks afterwards that it exists; on failure `error` holds the reason.
bool createSymlink(const std::string& target, const std::string& link, std::string& error);

// Console set-up at start. Windows: a console gets UTF-8 text through the
// wide console calls (std::cout, std::cerr, std::cin), escape sequences on,
// pipes and files in binary mode; the code pages and modes are restored at
// exit and on Ctrl-C / Ctrl-Break / close. Both: a terminating signal or
// Ctrl-C shows a cursor the selector hid and restores the terminal mode
// before the process ends with the usual status.
void setupConsole();

// The selector tells whether it has hidden the cursor, so that an interrupt
// can show it again.
void noteCursorHidden(bool hidden);

// The home directory the platform itself names when neither USERPROFILE nor
// HOMEDRIVE+HOMEPATH is set: HOME on Linux (so "~" and ~/.kelvrun mean what a
// Linux user expects); nothing on Windows.
std::string platformHomeDir();

// True on the Windows build; lets tests state per-platform expectations.
bool isWindows();

// Removes an environment variable (tests restore the environment with it).
bool unsetEnv(const std::string& name);

// ---- Replacing and copying files (FileReplace_*.cpp) ----
// Nothing here leaves a file half done: the new bytes go to a temporary file
// beside the target, every read and write and the final size are checked,
// and only a complete file is renamed into place. A failure leaves the old
// file whole, or no file where there was none.

// Replaces the content of a user's file. A symbolic link is followed (a
// dangling one too: its target is made) and stays a link; the file keeps
// its permission bits, owner and group. Where a rename cannot keep what the
// file was (directory not writable, a second hard link, another owner, a
// group that cannot be given back) it is written in place, the old bytes put
// back when that write fails. A directory, a link loop or a file the user
// may not write fails as opening it for writing fails.
bool writeFileAtomically(const std::string& utf8Path, const std::string& content);

// What a copy does with the name it copies to.
enum class CopyRule {
    NewFile,      // fails when something is there already
    ReplaceItem,  // replaces a file, a link or an empty directory there
    IntoNewTree,  // made directly: its directory is itself a staged copy
};

// Copies a regular file's content (links followed), with the source's
// permission bits. `ec` holds the reason of a failure.
bool copyFileSafely(const std::filesystem::path& from, const std::filesystem::path& to, CopyRule rule,
                    std::error_code& ec);

// Copies the directory tree `source` to `target`, replacing whatever is
// there. The copy is staged beside the target and keeps the permission bits
// of its directories and files; in it a link to a directory is an empty
// directory, another link is made again with its text (left out where it
// cannot be made), and anything else is left out. The staged tree then takes
// the old one's place, in one step where the system can swap two names, and
// the old tree is removed, read-only files included. A failure leaves the
// target as it was. `ec` holds the reason of a failure.
bool replaceTree(const std::filesystem::path& source, const std::filesystem::path& target, std::error_code& ec);

// A fresh temporary name ".krtmp-<pid>-<n>": short, so it fits beside any
// name that fits, and of a form that no finder or listing takes.
std::string nextTemporaryName();

// Renames the directory `from` to `to` only where nothing is at `to`: a name
// taken meanwhile, by another process too, is never replaced and gives
// std::errc::file_exists in `ec`.
bool renameDirectoryNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& ec);

// Test support: caps the size of any file this process writes (a full disk
// in miniature; writes beyond it fail instead of raising a signal). 0 lifts
// the cap again. False where the platform has no such limit.
bool setFileSizeLimit(std::uint64_t maxBytes);

// Holds an exclusive lock on the file `utf8Path` names (links followed) from
// before a rewrite reads it to the end of its write, so that two rewrites at
// once run one after the other and the second reads the first one's result.
// Waits while another process holds it; where the path names another file
// once the lock is had (a rewrite renamed a new file into place meanwhile),
// that file is locked instead. A file that cannot be locked (missing, not
// openable, not a regular file, no locks on its file system) stays unlocked
// and the rewrite goes on as without. Take it around the writer, never
// inside it: a second lock of one file in one process waits for the first.
class FileLock {
public:
    explicit FileLock(const std::string& utf8Path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return handle_ != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

// ---- Command-line arguments (krdesk's main) ----

// The process's arguments as UTF-8 texts, argv[0] included. Windows: the
// wide command line (CommandLineToArgvW) converted to UTF-8, since argv
// arrives in the ANSI code page; argv itself when that fails. Linux: argv.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// ---- Names the file system gave ----

// Notes that `text` is the directory `dir` joined with `name`, a name that a
// listing of `dir` gave (or a relative path of such names with "/" between
// them). Converting `text` then, or a text that goes on from it after a
// separator, takes that part as `dir` with `name` appended as it is: on
// Linux a "\" in such a name is a character and is never read again as a
// separator. The working directory and the program's path are noted so when
// they are read. Nothing needs noting on Windows, where no name holds a "\".
void rememberListedName(const std::string& text, const std::filesystem::path& dir,
                        const std::string& name);

// A relative path that a directory walk gave, as text with "/" between its
// names (on Linux a "\" stays in the name it is part of).
std::string slashFormOfListed(const std::filesystem::path& relative);

// True where a file name may hold a "\" (Linux): a glob matched against a
// listed name then takes only "/" as a separator.
bool namesMayHoldBackslash();

// ---- Directory order and file names ----

// True where a directory lists its entries in no stable order, so krdesk
// sorts each directory's names bytewise itself (Linux, whose listings come
// in hash order); false on Windows, where NTFS lists them sorted.
bool sortsDirectoryListings();

// Why a name that holds no separator and is neither "." nor ".." still
// cannot name one file of its own here. Windows drops a trailing blank or
// dot of a name and refuses <>:"|?*; Linux takes every other name.
// Windows also takes CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, in any
// case and with any extension, as the device and never as a file.
enum class FileNameProblem { None, TrailingBlankOrDot, ReservedCharacter, DeviceName };
FileNameProblem fileNameProblem(const std::string& name);

// True when a listed entry is itself a link, which a walk lists but never
// enters: a symbolic link on Linux; on Windows a reparse point of a link tag
// (symbolic link, junction, or a Unix link as Wine shows one), which the
// runtime's own link test does not see.
bool isLink(const std::filesystem::directory_entry& entry);

// ---- Standard output ----

// Asked after a write to standard output failed: true when that output is a
// pipe whose reader has gone, which ends a program quietly as it always
// does (on Windows a write to a pipe fails for no other reason).
bool closedPipeOnStandardOutput();

}  // namespace Platform
