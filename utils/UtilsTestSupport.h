// Helpers shared by the utils unit tests: captured console streams, scratch
// directories, and scoped environment / working-directory changes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "utils/Platform.h"

namespace utilstest {

struct Console {
    std::string out;
    std::string err;
};

// Runs `fn` with std::cout / std::cerr captured.
template <typename Fn>
Console captureConsole(Fn fn) {
    std::ostringstream out, err;
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    fn();
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {out.str(), err.str()};
}

// Runs `fn` with std::cin reading `input` and std::cout / std::cerr captured.
template <typename Fn>
Console withConsole(const std::string& input, Fn fn) {
    std::istringstream in(input);
    std::streambuf* oldIn = std::cin.rdbuf(in.rdbuf());
    std::cin.clear();
    const Console c = captureConsole(fn);
    std::cin.rdbuf(oldIn);
    std::cin.clear();
    return c;
}

// The separator krdesk writes where it joins or normalises a path: "\\" on
// Windows, "/" on Linux.
inline const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));

// `windowsForm` with every backslash replaced by sep: the same path as the
// build under test writes it.
inline std::string written(std::string windowsForm) {
    for (char& c : windowsForm)
        if (c == '\\') c = sep[0];
    return windowsForm;
}

// A new directory below the temporary directory, named `prefix` plus a
// stamp unique within the run; the caller removes it.
inline std::filesystem::path freshDir(const std::string& prefix) {
    static std::atomic<int> n{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    (prefix + std::to_string(stamp) + "_" + std::to_string(n++));
    std::filesystem::create_directories(p);
    return p;
}

// Whole content of a file, empty when unreadable.
inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fixture with a canonical scratch directory `root_`, removed afterwards.
class TempTreeTest : public ::testing::Test {
protected:
    explicit TempTreeTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override { root_ = std::filesystem::canonical(freshDir(prefix_)); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Writes `rel` below the root, parents created; gives its path as text.
    std::string put(const std::string& rel, const std::string& content) const {
        const std::filesystem::path p = root_ / std::filesystem::path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return Platform::fromFsPath(p);
    }
    std::string path(const std::string& rel) const {
        return Platform::fromFsPath(root_ / std::filesystem::path(rel));
    }
    static std::string read(const std::string& p) { return readAll(std::filesystem::path(p)); }

    std::filesystem::path root_;

private:
    std::string prefix_;
};

// Sets or removes variables for one test and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) Platform::setEnv(it->first, *it->second);
            else Platform::unsetEnv(it->first);
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ASSERT_TRUE(Platform::setEnv(name, value));
    }
    void unset(const std::string& name) {
        remember(name);
        Platform::unsetEnv(name);
    }

private:
    void remember(const std::string& name) {
        std::string v;
        saved_.emplace_back(name, Platform::getEnv(name, v) ? std::optional<std::string>(v)
                                                            : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Restores the working directory.
class ScopedCwd {
public:
    ScopedCwd() : saved_(std::filesystem::current_path()) {}
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;
    ~ScopedCwd() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

}  // namespace utilstest
