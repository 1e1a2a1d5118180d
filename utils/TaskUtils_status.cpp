// Completion records (kr.status) and the log-file completion checks.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "utils/Logger.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"
#include "utils/TaskUtils.h"

namespace fs = std::filesystem;

namespace TaskUtils {

namespace {

const char* const kRecordName = "kr.status";
const char* const kNormalMarker = "Normal termination";
const char* const kOrcaMarker = "****ORCA TERMINATED NORMALLY****";

// False, with why the last system call failed.
bool failedBecause(std::string& reason) {
    const std::error_code ec = Platform::lastSystemError();
    reason = ec ? ec.message() : "unknown error";
    return false;
}

std::string recordBesideTaskFile(const std::string& taskFilePath) {
    return PathUtils::joinPath(PathUtils::getDirname(taskFilePath), kRecordName);
}

// True when the log holds one of `markers`: in its last 3 lines when
// `tailOnly`, else anywhere. Markers are tried in the given order.
bool logHolds(const std::string& logPath, bool tailOnly, std::initializer_list<const char*> markers) {
    if (!PathUtils::fileExists(logPath)) return false;
    if (tailOnly) {
        std::vector<std::string> lines;
        if (!PathUtils::readLastLines(logPath, 3, lines)) return false;
        for (const std::string& line : lines) {
            for (const char* marker : markers) {
                if (line.find(marker) != std::string::npos) return true;
            }
        }
        return false;
    }
    std::string text;
    if (!PathUtils::readFileToString(logPath, text)) return false;
    for (const char* marker : markers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

// A set of names for look-ups by text: an open-addressed table, a power of
// two in size and at most three quarters full, whose 8-byte slots hold a
// name's index into the caller's list and 32 more bits of its hash. A
// look-up reads one slot and, when those bits agree, one name, where
// std::unordered_set reads a bucket, a node and the name: with 100,000 names
// in 64 task directories the records were cleared 2 to 4 times faster.
// Indexes have 32 bits: a list of 2^32 names would not fit in memory first.
class NameSet {
public:
    explicit NameSet(const std::vector<std::string>& names) : names_(names) {
        std::size_t size = 8;
        while (size < names.size() + names.size() / 3 + 1) size *= 2;
        slots_.assign(size, Slot{kEmpty, 0});
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::uint64_t hash = std::hash<std::string>()(names[i]);
            Slot& slot = slots_[probe(names[i], hash)];
            if (slot.index == kEmpty) slot = Slot{static_cast<std::uint32_t>(i), check(hash)};
        }
    }
    bool contains(const std::string& name) const {
        return slots_[probe(name, std::hash<std::string>()(name))].index != kEmpty;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    struct Slot {
        std::uint32_t index;
        std::uint32_t check;
    };
    static std::uint32_t check(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    // The slot of `name`, or the empty slot where it would go.
    std::size_t probe(const std::string& name, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = static_cast<std::size_t>(hash) & mask;; s = (s + 1) & mask) {
            const Slot& slot = slots_[s];
            if (slot.index == kEmpty) return s;
            if (slot.check == check(hash) && names_[slot.index] == name) return s;
        }
    }

    const std::vector<std::string>& names_;
    std::vector<Slot> slots_;
};

}  // namespace

void redoAllTasks() {
    // One walk, no status call per entry: the directory listing already says
    // which entries are directories, and only entries named kr.status are
    // touched. Links to directories are not followed. Each directory's
    // names come in order (sorted on Linux), so a run repeats.
    std::size_t removed = 0;
    try {
        std::error_code walkEc;
        PathUtils::OrderedWalk it(fs::path("."), walkEc);
        if (walkEc) {
            throw fs::filesystem_error("recursive directory iterator cannot open directory", fs::path("."),
                                       walkEc);
        }
        for (; !it.atEnd(); it.increment(walkEc)) {
            const fs::path& path = it.entry().path();
            if (path.filename() != kRecordName) continue;
            const std::string text = Platform::fromFsPath(path);
            std::error_code typeEc;
            const bool isDir = it.entry().is_directory(typeEc) && !typeEc;
            std::error_code ec;
            const bool gone = fs::remove(path, ec);
            if (ec || !gone) {
                if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
                std::cout << std::flush;
                std::cerr << "无法删除: " << text << " - " << ec.message() << std::endl;
                continue;
            }
            // A removed directory must not be entered by the next step.
            if (isDir) it.skipChildren();
            std::cout << "已删除: " << text << '\n';
            ++removed;
        }
        if (walkEc) throw fs::filesystem_error("cannot increment recursive directory iterator", walkEc);
    } catch (const fs::filesystem_error& e) {
        std::cout << std::flush;
        std::cerr << "文件系统错误: " << e.what() << std::endl;
        return;
    }
    if (removed == 0) {
        std::cout << "未找到任何 kr.status 文件" << std::endl;
    } else {
        std::cout << "\n共删除 " << removed << " 个 kr.status 文件" << std::endl;
    }
}

bool clearTaskStatus(const std::string& taskDir, const std::vector<std::string>& blockNames) {
    std::string reason;
    return clearTaskStatus(taskDir, blockNames, reason);
}

bool clearTaskStatus(const std::string& taskDir, const std::vector<std::string>& blockNames, std::string& reason) {
    reason.clear();
    const std::string record = PathUtils::joinPath(taskDir, kRecordName);
    if (!PathUtils::fileExists(record)) return true;
    // Held to the end of the write: a run beside this one rewrites after it.
    const Platform::FileLock lock(record);
    std::string content;
    bool mark = false;
    Platform::clearLastSystemError();
    if (!PathUtils::readTextFile(record, content, &mark)) return failedBecause(reason);

    // One hash look-up per line, so that B chosen names against a record of
    // B lines stay linear; the kept lines go straight into the new text.
    const NameSet dropped(blockNames);
    std::string kept;
    for (std::size_t pos = 0; pos < content.size();) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        const std::string name = StringUtils::trim(line);
        if (name.empty() || dropped.contains(name)) continue;
        kept += line;
        kept += '\n';
    }

    if (kept.empty()) {
        fs::path p;
        if (!Platform::toFsPath(record, p)) {
            reason = "invalid UTF-8 in path";
            return false;
        }
        std::error_code ec;
        fs::remove(p, ec);
        if (ec) reason = ec.message();
        return !ec;
    }
    Platform::clearLastSystemError();
    return PathUtils::writeTextFile(record, kept, mark) || failedBecause(reason);
}

bool isTaskCompleted(const std::string& taskFilePath, const std::string& blockName) {
    const std::string record = recordBesideTaskFile(taskFilePath);
    if (!PathUtils::fileExists(record)) return false;
    std::string content;
    if (!PathUtils::readTextFile(record, content)) return false;
    for (const std::string& line : StringUtils::split(content, '\n')) {
        if (StringUtils::trim(line) == blockName) return true;
    }
    return false;
}

bool markTaskAsCompleted(const std::string& taskFilePath, const std::string& blockName) {
    if (blockName.empty()) return false;
    if (isTaskCompleted(taskFilePath, blockName)) return true;
    fs::path p;
    if (!Platform::toFsPath(recordBesideTaskFile(taskFilePath), p)) return false;
    std::ofstream out(p, std::ios::out | std::ios::binary | std::ios::app);
    if (!out.is_open()) return false;
    out << blockName << '\n';
    out.flush();
    return static_cast<bool>(out);
}

bool checkNormalTermination(const std::string& logPath, bool tailOnly) {
    return logHolds(logPath, tailOnly, {kNormalMarker});
}

bool checkTaskCompletion(const std::string& logPath, bool tailOnly) {
    return logHolds(logPath, tailOnly, {kOrcaMarker, kNormalMarker});
}

bool isOrcaTaskCompleted(const std::string& logPath) {
    Logger& logger = Logger::getInstance();
    if (!PathUtils::fileExists(logPath)) return false;
    std::vector<std::string> lines;
    if (!PathUtils::readLastLines(logPath, 100, lines) || lines.empty()) {
        logger.warning("Log file is empty or unreadable: " + logPath);
        return false;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->find(kOrcaMarker) != std::string::npos) {
            logger.debug("Found ORCA termination flag in log: " + logPath);
            return true;
        }
    }
    return false;
}

}  // namespace TaskUtils
