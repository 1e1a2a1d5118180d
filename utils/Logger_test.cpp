/*
 * Exercises the process-wide logger by capturing standard output and standard error in string
 * buffers and by reading back the log files it writes. The fixture discards the singleton before
 * and after a test, so levels, colours and an open file do not leak into the next one. A test
 * fetches the instance, may give it a file with init(), logs, and compares the drained buffers
 * byte for byte. Log files are read back only after close() or reset(), once the logger has
 * finished with them.
 */
#include "utils/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "utils/Platform.h"
#include "utils/StringUtils.h"

namespace fs = std::filesystem;

namespace {

// The escape byte that opens colour and reset codes; the expected strings spell out the rest, such
// as "[34m" for blue.
const std::string kEsc = "\x1b";

// Captures std::cout and std::cerr, with a fresh logger and a log directory.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old instance is dropped before the redirection, so anything printed while it closes
        // stays out of this test's buffers.
        Logger::reset();
        oldOut_ = std::cout.rdbuf(out_.rdbuf());
        oldErr_ = std::cerr.rdbuf(err_.rdbuf());
        static std::atomic<int> n{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The clock value keeps separate runs apart, and the counter keeps tests of one process
        // apart even when two read the same tick.
        dir_ = fs::temp_directory_path() / ("krutils_log_" + std::to_string(stamp) + "_" + std::to_string(n++));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The logger goes first: its file must be closed before the directory is removed, since
        // Windows refuses to delete open files. The stream buffers must be restored afterwards, or
        // std::cout would point into out_ once the fixture is destroyed.
        Logger::reset();
        std::cout.rdbuf(oldOut_);
        std::cerr.rdbuf(oldErr_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Returns what was captured since the previous call and empties the buffer, so an expectation
    // covers only the calls made after the last take.
    std::string takeOut() { std::string s = out_.str(); out_.str(""); return s; }
    std::string takeErr() { std::string s = err_.str(); err_.str(""); return s; }
    std::string logPath(const std::string& name) { return Platform::fromFsPath(dir_ / name); }
    std::vector<std::string> fileLines(const std::string& name) {
        std::string content;
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        content = ss.str();
        std::vector<std::string> lines;
        for (auto& l : StringUtils::split(content, '\n')) {
            if (!l.empty() && l.back() == '\r') l.pop_back();  // text-mode file on Windows
            lines.push_back(l);
        }
        return lines;
    }
    // "YYYY-MM-DD HH:MM:SS.mmm - LEVEL - message", the time itself not checked.
    static void expectFileLine(const std::string& line, const std::string& level, const std::string& message) {
        const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
        // The line must be longer than the 23-character time shape, or the indexing below could
        // run past its end. A failed ASSERT leaves this helper only, not the calling test.
        ASSERT_GT(line.size(), shape.size()) << line;
        for (size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 'd') EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
            else EXPECT_EQ(line[i], shape[i]) << line;
        }
        EXPECT_EQ(line.substr(shape.size()), " - " + level + " - " + message);
    }

    std::ostringstream out_, err_;
    std::streambuf* oldOut_ = nullptr;
    std::streambuf* oldErr_ = nullptr;
    fs::path dir_;
};

}  // namespace

TEST_F(LoggerTest, DefaultConsoleLinesAndThreshold) {
    Logger& log = Logger::getInstance();
    // DEBUG (0) and SKIP (1) lie below the default console level INFO (2), so neither line is
    // printed.
    log.debug("d");
    log.skip("s");
    EXPECT_EQ(takeOut(), "");
    log.info("hello");
    EXPECT_EQ(takeOut(), kEsc + "[34m[INFO] hello" + kEsc + "[0m\n");
    log.warning("careful");
    EXPECT_EQ(takeOut(), kEsc + "[33m[WARNING] careful" + kEsc + "[0m\n");
    log.error("bad");
    EXPECT_EQ(takeOut(), kEsc + "[31m[ERROR] bad" + kEsc + "[0m\n");
    // error() stays on standard output in spite of its level, whereas displayError() goes to
    // standard error.
    EXPECT_EQ(takeErr(), "");
    log.displayError("shown");
    EXPECT_EQ(takeErr(), kEsc + "[31m[ERROR] shown" + kEsc + "[0m\n");
    EXPECT_EQ(takeOut(), "");
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoggerTest, LogOptions) {
    Logger& log = Logger::getInstance();
    // The force flag lets level 0 past the INFO threshold, and the explicit GREEN replaces the
    // level's own colour. The SKIP call below passes no colour and so gets the level's magenta.
    log.log(Logger::DEBUG, "forced", true, Logger::GREEN, false);
    EXPECT_EQ(takeOut(), kEsc + "[32m[DEBUG] forced" + kEsc + "[0m\n");
    log.log(Logger::SKIP, "skipped", true);
    EXPECT_EQ(takeOut(), kEsc + "[35m[SKIP] skipped" + kEsc + "[0m\n");
    log.log(Logger::INFO, "to err", false, Logger::NONE, true);
    EXPECT_EQ(takeErr(), kEsc + "[34m[INFO] to err" + kEsc + "[0m\n");
    // 9 is above INFO and is printed, but it has no name or colour: the line starts without a
    // colour code and still ends with the reset code.
    log.log(static_cast<Logger::LogLevel>(9), "odd");
    EXPECT_EQ(takeOut(), "[UNKNOWN] odd" + kEsc + "[0m\n");
    log.display("plain");
    log.display("cyan", Logger::CYAN);
    EXPECT_EQ(takeOut(), "plain\n" + kEsc + "[36mcyan" + kEsc + "[0m\n");
}

TEST_F(LoggerTest, CodesAndWords) {
    Logger& log = Logger::getInstance();
    EXPECT_EQ(log.getLevelString(Logger::WARNING), "WARNING");
    EXPECT_EQ(log.getLevelString(static_cast<Logger::LogLevel>(-1)), "UNKNOWN");
    EXPECT_EQ(log.getColorCode(Logger::NONE), "");
    EXPECT_EQ(log.getColorCode(Logger::MAGENTA), kEsc + "[35m");
    EXPECT_EQ(log.getColorCode(static_cast<Logger::ConsoleColor>(7)), "");
    EXPECT_EQ(log.getResetColorCode(), kEsc + "[0m");
    expectFileLine(log.getCurrentTimeString() + " - X - y", "X", "y");
}

TEST_F(LoggerTest, FileLinesAndClose) {
    Logger& log = Logger::getInstance();
    log.init(logPath("run.log"), Logger::DEBUG, Logger::WARNING, false);
    EXPECT_EQ(takeOut(), "");  // no note at WARNING
    log.debug("dbg");
    log.info("inf");
    log.warning("w");
    EXPECT_EQ(takeOut(), "[WARNING] w\n");  // colours off: no escape byte
    log.close();
    log.info("after close");
    const auto lines = fileLines("run.log");
    ASSERT_EQ(lines.size(), 5u);
    expectFileLine(lines[0], "INFO", "Logger initialized");
    expectFileLine(lines[1], "DEBUG", "dbg");
    expectFileLine(lines[2], "INFO", "inf");
    expectFileLine(lines[3], "WARNING", "w");
    expectFileLine(lines[4], "INFO", "Logger closed");
}

TEST_F(LoggerTest, InitNoteAndUnopenableFile) {
    Logger& log = Logger::getInstance();
    // The parent directory does not exist and init() does not create it, so the file cannot be
    // opened. The note is printed all the same and names the requested path.
    const std::string bad = logPath("missing_dir/x.log");
    log.init(bad, Logger::INFO, Logger::INFO, true);
    EXPECT_EQ(takeOut(), kEsc + "[34m日志系统初始化完成，日志文件：" + bad + kEsc + "[0m\n");
    log.error("e");
    takeOut();
    EXPECT_FALSE(fs::exists(dir_ / "missing_dir"));
    log.init(logPath("n.log"), Logger::INFO, Logger::DEBUG, false);
    EXPECT_EQ(takeOut(), "日志系统初始化完成，日志文件：" + logPath("n.log") + "\n");
}

TEST_F(LoggerTest, SecondInitLeavesTheFirstFileWithoutClosingLine) {
    Logger& log = Logger::getInstance();
    log.init(logPath("a.log"), Logger::INFO, Logger::ERROR, true);
    log.info("one");
    log.init(logPath("b.log"), Logger::INFO, Logger::ERROR, true);
    log.info("two");
    Logger::reset();
    const auto a = fileLines("a.log");
    // Just "Logger initialized" and "one": a second init() switches files without writing "Logger
    // closed" to the first.
    ASSERT_EQ(a.size(), 2u);
    expectFileLine(a[1], "INFO", "one");
    const auto b = fileLines("b.log");
    ASSERT_EQ(b.size(), 3u);
    expectFileLine(b[0], "INFO", "Logger initialized");
    expectFileLine(b[1], "INFO", "two");
    expectFileLine(b[2], "INFO", "Logger closed");
    EXPECT_EQ(takeOut(), "");
}

TEST_F(LoggerTest, ResetGivesAFreshInstance) {
    Logger::getInstance().init(logPath("r.log"), Logger::DEBUG, Logger::ERROR, false);
    Logger::reset();
    Logger& fresh = Logger::getInstance();
    // The new instance is back at the defaults, so DEBUG is dropped and colours are on, although
    // the previous instance had them off.
    fresh.debug("quiet");
    fresh.info("loud");
    EXPECT_EQ(takeOut(), kEsc + "[34m[INFO] loud" + kEsc + "[0m\n");
    EXPECT_EQ(fileLines("r.log").size(), 2u);  // initialized + closed, nothing after
    Logger::reset();
    Logger::reset();  // twice is harmless
}
