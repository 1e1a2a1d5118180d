// krdesk: entry point. The first argument alone selects one mode; the mode
// runs once and its outcome becomes the exit status.
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Project.h"
#include "app/Updater.h"
#include "app/krdesk.h"
#include "app/krdesk_projkr.h"
#include "templates/Interactive.h"
#include "templates/Templates.h"
#include "utils/Platform.h"
#include "utils/TaskUtils.h"

namespace {

int runProjkrForm(const std::vector<std::string>& args, const std::string& program) {
    const krkit::ProjkrArgsResult parsed = krkit::parseProjkrArgs(args);
    if (!parsed.ok) {
        if (!parsed.error.empty()) std::cerr << parsed.error << std::endl;
        krkit::printProjkrUsage(program);
        return parsed.failStatus;
    }
    return krkit::runProjkrMode(parsed.options, program);
}

int runMerge(const std::vector<std::string>& args,
             std::unique_ptr<krkit::TemplateManager>& library) {
    // A -d directory replaces main's library as soon as it is read.
    const krkit::MergeArgsResult parsed =
        krkit::parseMergeArgs(args, [&library](const std::string& dir) {
            library.reset();
            library = std::make_unique<krkit::TemplateManager>(dir);
        });
    if (!parsed.ok) {
        std::cerr << parsed.error << std::endl;
        return 1;
    }
    if (parsed.dirGiven)
        krkit::mergeTemplates(parsed.names, parsed.outputName, parsed.templateDir);
    else
        krkit::mergeTemplates(parsed.names, parsed.outputName);
    return 0;
}

int runVariable(const std::vector<std::string>& args) {
    const krkit::VariableArgsResult parsed = krkit::parseVariableArgs(args);
    if (!parsed.ok) {
        std::cerr << parsed.error << std::endl;
        return 1;
    }
    krkit::generateDefineForFile(parsed.taskFile, parsed.templateName);
    return 0;
}

int dispatch(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? std::string() : args[0];
    if (args.size() < 2) {
        krkit::printUsage(program);
        return 1;
    }
    const std::string& first = args[1];

    if (first == "-h" || first == "--help") {
        krkit::printUsage(program);
        return 0;
    }
    if (krkit::isProjkrPathArgument(first)) return runProjkrForm(args, program);
    if (first == "-r" || first == "--redo") {
        TaskUtils::redoAllTasks();
        return 0;
    }
    if (first == "-t" || first == "--test") {
        krkit::createTestFiles();
        return 0;
    }
    if (first == "-b" || first == "--batch") {
        krkit::batchProcess();
        return 0;
    }
    if (first == "-i" || first == "--interactive") {
        krkit::startInteractiveMode();
        return 0;
    }

    // Everything else loads the template library first, so its messages come
    // before any output of the mode (also before "未知选项: ").
    auto library = std::make_unique<krkit::TemplateManager>(krkit::templateDirectorySetting());

    if (first == "-l" || first == "--list") {
        krkit::listTemplates(*library);
        return 0;
    }
    if (first == "-c" || first == "--category") {
        krkit::listTemplatesByCategory(*library);
        return 0;
    }
    if (first == "-m" || first == "--merge") return runMerge(args, library);
    if (first == "-u" || first == "--update") {
        const std::string word = args.size() > 2 && (args[2].empty() || args[2][0] != '-')
                                     ? args[2]
                                     : std::string();
        return krkit::updateMode(word);
    }
    if (first == "-v" || first == "--variable") return runVariable(args);

    std::cerr << "未知选项: " << first << std::endl;
    krkit::printUsage(program);
    return 1;
}

// Output lost on the way (a full disk, an I/O error) is a failure of the run,
// told once here rather than at every write; a reader that has gone away
// ends it quietly.
int checkedOutput(int status) {
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!lost || Platform::closedPipeOnStandardOutput()) return status;
    std::cerr << "错误: 无法写入标准输出" << std::endl;
    return status == 0 ? 1 : status;
}

int run(int argc, char** argv) {
    // A failure that no mode handles (a template-directory walk error, a
    // "test" that cannot be made a directory) ends the run with its text.
    try {
        return dispatch(Platform::commandLineArguments(argc, argv));
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cout.flush();
        std::cerr << "未知错误" << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Platform::setupConsole();
    return checkedOutput(run(argc, argv));
}
