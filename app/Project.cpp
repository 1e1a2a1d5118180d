// -b / --batch: a project directory with its .projkr and one task directory
// per geometry file of the working directory.
#include "app/Project.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "utils/ConfigUtils.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/TaskUtils.h"

namespace fs = std::filesystem;

namespace krkit {

namespace {

// Common prefix for the name, path-conversion and exception failures of batchProcess. It only
// prints; the caller decides whether to stop.
void reportFailure(const std::string& description) {
    std::cerr << "错误：创建项目失败 - " << description << std::endl;
}

// Why `name` cannot be the project directory's own name, or "" when it can:
// a name that is not one path component would put the project elsewhere
// (its task links would dangle) or split it into directories.
std::string projectNameProblem(const std::string& name) {
    if (name.find_first_of("/\\") != std::string::npos) return "项目名不能包含路径分隔符 / 或 \\";
    if (name == "." || name == "..") return "项目名不能是 . 或 ..";
    switch (Platform::fileNameProblem(name)) {
        case Platform::FileNameProblem::TrailingBlankOrDot:
            return "项目名不能以空格或点结尾";
        case Platform::FileNameProblem::ReservedCharacter:
            return "项目名不能包含 < > : \" | ? * 中的字符";
        case Platform::FileNameProblem::DeviceName:
            return "项目名不能是设备名 CON PRN AUX NUL COM1-COM9 LPT1-LPT9（带扩展名也不行）";
        case Platform::FileNameProblem::None:
            break;
    }
    return "";
}

// Turns the false result of toFsPath into an exception that batchProcess's handlers report, so
// call it inside the try block.
fs::path toFsPathOrThrow(const std::string& text) {
    fs::path p;
    if (!Platform::toFsPath(text, p)) {
        throw fs::filesystem_error("invalid path", std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return p;
}

}  // namespace

void batchProcess() {
    const std::string baseDir = ConfigUtils::lookupSetting("KELVRUN_TASK_PATH", ".");
    if (baseDir.empty()) {
        std::cerr << "错误：未设置 KELVRUN_TASK_PATH 环境变量或配置文件" << std::endl;
        return;
    }

    std::cout << "请输入项目名: " << std::flush;
    std::string projectName;
    if (!Platform::readLine(projectName)) projectName.clear();
    if (projectName.empty()) {
        std::cerr << "错误：项目名不能为空" << std::endl;
        return;
    }

    const std::string nameProblem = projectNameProblem(projectName);
    if (!nameProblem.empty()) {
        reportFailure(nameProblem);
        return;
    }

    const std::string projectDir = PathUtils::libraryJoin(baseDir, projectName);
    const std::string templateName = projectName + ".projkr";
    const std::string templatePath = PathUtils::libraryJoin(projectDir, templateName);
    fs::path fsProjectDir;
    fs::path fsTemplate;
    if (!Platform::toFsPath(projectDir, fsProjectDir) || !Platform::toFsPath(templatePath, fsTemplate)) {
        reportFailure(std::make_error_code(std::errc::illegal_byte_sequence).message());
        return;
    }

    const std::string workDir = Platform::workingDirectory();
    const std::string taskFile = TaskUtils::selectTaskFile(workDir);
    if (taskFile.empty()) return;
    std::cout << "\n使用kr文件: " << PathUtils::listedBasename(taskFile) << std::endl;

    const std::vector<std::string> geometryFiles = TaskUtils::collectGeometryFiles(workDir);
    if (geometryFiles.empty()) return;
    std::cout << "\n找到 " << geometryFiles.size() << " 个几何文件" << std::endl;

    try {
        // Another run of the same name may make either meanwhile: what it
        // made is reported as found.
        if (fs::exists(fsProjectDir) || !fs::create_directories(fsProjectDir)) {
            std::cout << "警告：项目目录已存在 " << projectDir << std::endl;
        } else {
            std::cout << "已创建项目目录: " << projectDir << std::endl;
        }

        bool templateMade = false;
        if (!fs::exists(fs::symlink_status(fsTemplate))) {
            const fs::path source = toFsPathOrThrow(taskFile);
            std::error_code ec;
            templateMade = Platform::copyFileSafely(source, fsTemplate, Platform::CopyRule::NewFile, ec);
            if (!templateMade && !fs::exists(fs::symlink_status(fsTemplate)))
                throw fs::filesystem_error("cannot copy file", source, fsTemplate, ec);
        }
        if (templateMade) {
            std::cout << "已创建项目模板文件: " << templateName << std::endl;
        } else {
            std::cout << "项目模板文件已存在: " << templateName << std::endl;
        }

        TaskUtils::TaskDirectoryStaging staging(projectDir);
        for (const std::string& geometry : geometryFiles) {
            TaskUtils::createTaskDirectory(projectDir, geometry, templatePath, staging);
        }

        std::cout << "\n项目创建完成！" << std::endl;
        std::cout << "项目路径: " << projectDir << std::endl;
        std::cout << "项目模板文件: " << templatePath << std::endl;
    } catch (const fs::filesystem_error& e) {
        reportFailure(e.what());
    } catch (const std::exception& e) {
        reportFailure(e.what());
    }
}

}  // namespace krkit
