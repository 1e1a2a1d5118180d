// Runs a program on a pseudo-terminal, the way a person at a terminal would:
// keys are typed into the master side after the screen shows a given text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace krtest {

struct PtyStep {
    std::string waitFor;  // typed once this text has appeared (after the last match)
    std::string keys;     // bytes typed then; may be empty
    int rows = 0;         // with rows and cols set, the terminal is resized
    int cols = 0;         // to them before the keys are typed
};

struct PtyResult {
    std::string screen;      // every byte the program wrote to the terminal
    int status = -1;         // exit status; 128 + n for signal n
    bool timedOut = false;   // a waitFor text never came, or the program did not end
    std::string failedStep;  // the waitFor text that never came
    bool echoRestored = false;    // terminal in canonical mode with echo after the end
};

// Starts `program` with `args` in `cwd` with exactly `env` as its environment,
// its standard streams on a fresh terminal, plays `steps` in order and waits
// for it to end (killed after `timeoutSeconds`).
PtyResult runInPty(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const std::map<std::string, std::string>& env,
                   const std::vector<PtyStep>& steps, int timeoutSeconds = 20);

// krdesk / krx on a terminal: the Linux programs, or under Wine the .exe
// started through `wine` (with the shared prefix), where Wine makes the
// terminal a Windows console.
PtyResult runKrdeskInPty(const std::vector<std::string>& args, const std::string& cwd,
                         const std::map<std::string, std::string>& env,
                         const std::vector<PtyStep>& steps, int timeoutSeconds = 40);
PtyResult runKrxInPty(const std::vector<std::string>& args, const std::string& cwd,
                      const std::map<std::string, std::string>& env,
                      const std::vector<PtyStep>& steps, int timeoutSeconds = 40);

}  // namespace krtest
