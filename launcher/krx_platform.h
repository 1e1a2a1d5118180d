// The few things krx needs from the operating system, one implementation per
// platform (krx_platform_posix.cpp, krx_platform_win32.cpp).
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace krx {

// UTF-8 text <-> the platform's path form.
std::filesystem::path to_path(const std::string& utf8);
std::string from_path(const std::filesystem::path& p);

// Value of an environment variable; "" when unset (or set but empty).
std::string getenv_w(const std::string& name);

// Console output of UTF-8 text, written at once (the runner shares the
// console, so nothing may stay buffered).
void write_out(const std::string& utf8);
void write_err(const std::string& utf8);
// True when a write of write_out failed for another reason than a reader
// that has gone away (which ends a program quietly): a full disk, an I/O error.
bool output_lost();

// One line of standard input without its line end. False at the end of
// input; `line` then holds what was read of an unfinished last line.
bool read_line(std::string& line);

// Full path of the running executable; "" when unknown.
std::string executable_path();

// Local calendar time of `t`.
std::tm local_time(std::time_t t);

// Renames `from` to `to`, replacing a file already named `to`. False on failure.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// How giving a file a further name went: done, the name taken already (a
// dangling link too), or failed for another reason.
enum class NameResult { Done, Taken, Failed };

// Makes `to` a second name of the file `from` (a hard link; a symbolic link
// at `from` is linked itself), never replacing anything named `to`.
NameResult link_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` unless something is named `to` already.
NameResult rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// False where no file open anywhere can be replaced by a rename (Windows):
// a lock on the file must then give way before the new file takes its name.
bool renames_over_open_files();

// False where the directory of `p` lets this user neither move nor replace
// the file there (a sticky directory, another user's file).
bool may_move(const std::filesystem::path& p);

// An exclusive lock on the file `p` names, from before a rewrite reads it to
// the end of its write; waits while another process holds it. Where the path
// names another file once the lock is had (a new file renamed over it), that
// one is locked instead. A file that cannot be locked stays unlocked.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& p);
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return handle_ != -1; }
    void release();

private:
    long long handle_ = -1;
};

// Where a write to `p` lands: `p` itself when it is no symbolic link, else the
// end of its chain of links, which need not exist. False for a loop or a link
// that cannot be read.
bool write_target(const std::filesystem::path& p, std::filesystem::path& target);

// Writes `text` to a new file ".krtmp-<pid>-<n>" in `dir` (the first n free),
// every byte checked, flushed to disk and its size checked. The file takes the
// permission bits (and owner and group where they may be given) of the file
// `like` names; with `like` empty, what a plain create gives. Returns the
// file's path, or an empty path on failure with nothing left behind; `denied`
// then tells whether the directory refused a new file (no right to write it,
// a read-only file system).
std::filesystem::path write_temp_file(const std::filesystem::path& dir, const std::string& text,
                                      const std::filesystem::path& like, bool& denied);

// Removes a file; false on failure.
bool remove_file(const std::filesystem::path& p);

struct StartResult {
    bool started = false;
    int status = 0;             // exit status of the runner (when waited for)
    unsigned long error = 0;    // system error code when not started
    std::string error_text;     // the system's text for it, as returned
};

// Starts the runner script with "-p" and the work directory, starting in the
// work directory; waits for it unless `detach`.
StartResult start_runner(const std::string& runner, const std::string& work_dir, bool detach);

}  // namespace krx
