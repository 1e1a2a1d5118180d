// krx.exe's redirected streams are in text mode, so its "\n" leaves as
// "\r\n" (krdesk.exe writes bytes unchanged); tests compare the Linux form.
#pragma once

#include <string>

#include "support/ProcessRunner.h"

namespace krtest {

inline std::string consoleText(const std::string& s) {
    if (!underWine()) return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

// The separator the program under test writes into paths: "\\" for the
// Windows build under Wine, "/" on Linux.
inline std::string sep() { return underWine() ? "\\" : "/"; }

// `windowsForm` with every backslash as the program under test writes it.
inline std::string written(std::string windowsForm) {
    if (underWine()) return windowsForm;
    for (char& c : windowsForm)
        if (c == '\\') c = '/';
    return windowsForm;
}

// runKrdesk with both captured streams in the Linux form.
inline RunResult runKrdeskText(const RunOptions& options) {
    RunResult r = runKrdesk(options);
    r.out = consoleText(r.out);
    r.err = consoleText(r.err);
    return r;
}

}  // namespace krtest
