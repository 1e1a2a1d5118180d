// Process-wide logger: level-tagged, optionally coloured console lines and
// time-stamped lines in an optional log file. Every operation is serialised.
#pragma once

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

class Logger {
public:
    enum LogLevel : int { DEBUG = 0, SKIP = 1, INFO = 2, WARNING = 3, ERROR = 4 };
    enum ConsoleColor : int { NONE = 0, RED = 1, YELLOW = 2, GREEN = 3, BLUE = 4, CYAN = 5, MAGENTA = 6 };

    static Logger& getInstance();
    // Closes and destroys the instance; the next getInstance() starts afresh.
    static void reset();

    void init(const std::string& logFilePath, LogLevel fileLevel = INFO, LogLevel consoleLevel = INFO,
              bool useColors = true);
    void log(LogLevel level, const std::string& message, bool forceConsole = false,
             ConsoleColor color = NONE, bool toStderr = false);
    void debug(const std::string& message);
    void skip(const std::string& message);
    void info(const std::string& message);
    void warning(const std::string& message);
    void error(const std::string& message);
    // ERROR, always shown, red, on standard error.
    void displayError(const std::string& message);
    // The message alone on standard output, coloured when colours are on.
    void display(const std::string& message, ConsoleColor color = NONE);
    void close();

    std::string getLevelString(LogLevel level) const;
    std::string getColorCode(ConsoleColor color) const;
    std::string getResetColorCode() const;
    std::string getCurrentTimeString() const;

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    Logger();
    ~Logger();
    void closeLocked();

    std::ofstream logFile;
    LogLevel fileLevel;
    LogLevel consoleLevel;
    std::mutex logMutex;
    std::map<LogLevel, std::string> levelNames;
    std::map<LogLevel, ConsoleColor> levelColors;
    bool fileOpen;
    bool useColors;

    static std::atomic<Logger*> instance;
};
