/*
 * Writes messages to an append-mode file and to the console, each with its own minimum level,
 * through one instance created on first use. `instanceMutex` covers creating and deleting that
 * instance, while `logMutex` covers its settings, its file and its output. Until init() has opened
 * a file, and again after close(), messages reach the console only.
 */
#include "utils/Logger.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "utils/Platform.h"

std::atomic<Logger*> Logger::instance{nullptr};

namespace {
std::mutex instanceMutex;
}  // namespace

// The usual call takes no lock: the acquire load pairs with the release store below, so a thread
// that sees the pointer also sees the finished object.
Logger& Logger::getInstance() {
    Logger* p = instance.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    std::lock_guard<std::mutex> lock(instanceMutex);
    // Another thread may have created the object while this one waited for the lock. Relaxed order
    // is enough, as the mutex already orders the two.
    p = instance.load(std::memory_order_relaxed);
    if (p == nullptr) {
        p = new Logger();
        instance.store(p, std::memory_order_release);
    }
    return *p;
}

// References obtained earlier end with the object, so no thread may still be using one. The next
// getInstance() builds a new Logger with default settings and no file.
void Logger::reset() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    Logger* p = instance.load(std::memory_order_acquire);
    if (p == nullptr) return;
    p->close();
    delete p;
    instance.store(nullptr, std::memory_order_release);
}

Logger::Logger()
    : fileLevel(INFO),
      consoleLevel(INFO),
      levelNames{{DEBUG, "DEBUG"}, {SKIP, "SKIP"}, {INFO, "INFO"}, {WARNING, "WARNING"}, {ERROR, "ERROR"}},
      levelColors{{DEBUG, CYAN}, {SKIP, MAGENTA}, {INFO, BLUE}, {WARNING, YELLOW}, {ERROR, RED}},
      fileOpen(false),
      useColors(true) {}

Logger::~Logger() { close(); }

// May be called again to switch files or levels.
void Logger::init(const std::string& logFilePath, LogLevel newFileLevel, LogLevel newConsoleLevel,
                  bool colors) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logFile.is_open()) logFile.close();
    logFile.clear();
    std::filesystem::path fsPath;
    // When the path cannot be converted or the file cannot be opened, `fileOpen` ends up false and
    // logging goes on without a file.
    if (Platform::toFsPath(logFilePath, fsPath)) logFile.open(fsPath, std::ios::out | std::ios::app);
    fileLevel = newFileLevel;
    consoleLevel = newConsoleLevel;
    useColors = colors;
    fileOpen = logFile.is_open();
    if (fileOpen) {
        logFile << getCurrentTimeString() << " - INFO - Logger initialized" << std::endl;
        logFile.flush();
    }
    // A console limited to warnings and above is spared this notice.
    if (consoleLevel < WARNING) {
        if (useColors) std::cout << getColorCode(BLUE);
        std::cout << "日志系统初始化完成，日志文件：" << logFilePath;
        if (useColors) std::cout << getResetColorCode();
        std::cout << std::endl;
    }
}

// The two outputs are decided separately: `forceConsole` overrides the console level but not the
// file level. Only the file line carries the time stamp.
void Logger::log(LogLevel level, const std::string& message, bool forceConsole, ConsoleColor color,
                 bool toStderr) {
    // Locked before the time is read, so that lines enter the file in the order their stamps were
    // taken.
    std::lock_guard<std::mutex> lock(logMutex);
    const std::string stamp = getCurrentTimeString();
    const std::string word = getLevelString(level);
    if (fileOpen && logFile.is_open() && level >= fileLevel) {
        logFile << stamp << " - " << word << " - " << message << std::endl;
        logFile.flush();
    }
    if (forceConsole || level >= consoleLevel) {
        std::ostream& os = toStderr ? std::cerr : std::cout;
        // The line is built in full and written in one piece, colour codes included.
        std::string line;
        if (useColors) {
            // A colour passed by the caller wins over the level's own.
            if (color != NONE) {
                line += getColorCode(color);
            } else {
                const auto it = levelColors.find(level);
                if (it != levelColors.end()) line += getColorCode(it->second);
            }
        }
        line += "[" + word + "] " + message;
        if (useColors) line += getResetColorCode();
        line += '\n';
        os << line << std::flush;
    }
}

void Logger::debug(const std::string& message) { log(DEBUG, message); }
void Logger::skip(const std::string& message) { log(SKIP, message); }
void Logger::info(const std::string& message) { log(INFO, message); }
void Logger::warning(const std::string& message) { log(WARNING, message); }
void Logger::error(const std::string& message) { log(ERROR, message); }

// Shown on std::cerr whatever the console level is; the file still applies its own level.
void Logger::displayError(const std::string& message) { log(ERROR, message, true, RED, true); }

// Console only: no level test, no prefix, and nothing goes to the file.
void Logger::display(const std::string& message, ConsoleColor color) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (useColors && color != NONE) {
        std::cout << getColorCode(color) << message << getResetColorCode() << std::endl;
    } else {
        std::cout << message << std::endl;
    }
}

void Logger::close() {
    std::lock_guard<std::mutex> lock(logMutex);
    closeLocked();
}

// The caller must hold `logMutex`, which is not recursive, so this must not call close() or log().
// A repeated call writes nothing because `fileOpen` is already false; the destructor depends on
// that after reset() has closed the file.
void Logger::closeLocked() {
    if (fileOpen && logFile.is_open()) {
        logFile << getCurrentTimeString() << " - INFO - Logger closed" << std::endl;
        logFile.flush();
        logFile.close();
    }
    fileOpen = false;
}

std::string Logger::getLevelString(LogLevel level) const {
    const auto it = levelNames.find(level);
    // An unlisted level still gets a word, so its message is not lost.
    return it != levelNames.end() ? it->second : std::string("UNKNOWN");
}

std::string Logger::getColorCode(ConsoleColor color) const {
    switch (color) {
        case RED: return "\x1b[31m";
        case YELLOW: return "\x1b[33m";
        case GREEN: return "\x1b[32m";
        case BLUE: return "\x1b[34m";
        case CYAN: return "\x1b[36m";
        case MAGENTA: return "\x1b[35m";
        default: return std::string();
    }
}

std::string Logger::getResetColorCode() const { return "\x1b[0m"; }

std::string Logger::getCurrentTimeString() const {
    try {
        const auto now = std::chrono::system_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        const std::time_t secs = std::chrono::system_clock::to_time_t(now);
        // std::localtime may return a shared static buffer; the callers in this class all hold
        // `logMutex`.
        const std::tm* local = std::localtime(&secs);
        if (local == nullptr) return "ERROR-TIMESTAMP";
        char buf[64];
        if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", local) == 0) return "ERROR-TIMESTAMP";
        char msbuf[8];
        // The remainder is negative for a clock before the epoch: -1250 ms leaves -250, which
        // becomes 750. Padding turns 7 into ".007".
        std::snprintf(msbuf, sizeof msbuf, ".%03d", static_cast<int>(ms < 0 ? ms + 1000 : ms));
        return std::string(buf) + msbuf;
    } catch (...) {
        // A failed stamp must not cost the message, so a fixed word takes its place.
        return "ERROR-TIMESTAMP";
    }
}
