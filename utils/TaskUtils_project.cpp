// Project tree: creating task directories and finding the parts of a project.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"
#include "utils/TaskUtils.h"

namespace fs = std::filesystem;

namespace TaskUtils {

namespace {

// Name rules of the file-system library as Windows applies them; unlike
// PathUtils::getExtension a name such as ".xyz" is all extension.
std::string fileNameOf(const std::string& path) {
    // Both separators count on every platform, so "mols\water.xyz" and "mols/water.xyz" both give
    // "water.xyz". A path that ends in a separator gives "".
    const std::size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The result includes the dot: "a.b.xyz" gives ".xyz" and "xyz" gives "". Without the first check
// "." and ".." would be taken for names with an extension.
std::string extensionOf(const std::string& name) {
    if (name == "." || name == "..") return "";
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

std::string stemOf(const std::string& name) {
    // Cuts by length, so only the last extension goes: "a.b.xyz" has 7 characters, minus 4 leaves
    // "a.b". For ".xyz" the stem is empty.
    return name.substr(0, name.size() - extensionOf(name).size());
}

// Turns a failed conversion into the exception type that the callers already catch for disk
// errors, so both are reported in one place.
fs::path toFsOrThrow(const std::string& text) {
    fs::path p;
    if (!Platform::toFsPath(text, p)) {
        throw fs::filesystem_error("invalid UTF-8 in path", std::make_error_code(std::errc::illegal_byte_sequence));
    }
    return p;
}

bool isGeometryExtension(const std::string& ext) {
    return ext == ".xyz" || ext == ".gjf" || ext == ".com" || ext == ".log";
}

}  // namespace

namespace {

bool existsNoFollow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A molecule directory as an interrupted earlier run left it: empty, or
// holding the geometry copy (or a temporary file of its copy) and no task
// file. No finder counts it, so it is completed rather than passed over for
// good. Anything else there (a results directory, the user's own files) is
// left as it is, and so is a directory that cannot be read.
bool leftIncomplete(const fs::path& fsTaskDir, const std::string& geometryName) {
    std::error_code ec;
    fs::directory_iterator it(fsTaskDir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = Platform::fromFsPath(it->path().filename());
        if (name != geometryName && !StringUtils::startsWith(name, ".krtmp-")) return false;
    }
    return !ec;
}

}  // namespace

// The molecule directory is built one level below a staging directory of the
// temporary form: no finder looks two levels down, so a run killed meanwhile
// leaves nothing that counts as a task directory.
const std::string& TaskDirectoryStaging::text(const std::string& forDir) {
    if (!text_.empty()) return text_;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = PathUtils::libraryJoinListedName(projectDir_, Platform::nextTemporaryName());
        std::error_code ec;
        if (fs::create_directory(toFsOrThrow(candidate), ec)) {
            text_ = candidate;
            return text_;
        }
        if (ec) throw fs::filesystem_error("cannot create directory", toFsOrThrow(forDir), ec);
    }
    throw fs::filesystem_error("cannot create directory", toFsOrThrow(forDir),
                               std::make_error_code(std::errc::file_exists));
}

TaskDirectoryStaging::~TaskDirectoryStaging() {
    if (text_.empty()) return;
    fs::path p;
    if (!Platform::toFsPath(text_, p)) return;
    std::error_code ec;
    fs::remove_all(p, ec);
}

namespace {

// A molecule directory built in the staging directory goes again unless it
// took its name.
class BuiltDirectory {
public:
    explicit BuiltDirectory(fs::path path) : path_(std::move(path)) {}
    ~BuiltDirectory() {
        if (placed_) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    BuiltDirectory(const BuiltDirectory&) = delete;
    BuiltDirectory& operator=(const BuiltDirectory&) = delete;
    void placed() { placed_ = true; }

private:
    fs::path path_;
    bool placed_ = false;
};

}  // namespace

void createTaskDirectory(const std::string& projectDir, const std::string& geometryFile,
                         const std::string& projkrFile) {
    TaskDirectoryStaging staging(projectDir);
    createTaskDirectory(projectDir, geometryFile, projkrFile, staging);
}

void createTaskDirectory(const std::string& projectDir, const std::string& geometryFile,
                         const std::string& projkrFile, TaskDirectoryStaging& staging) {
    // The name as the file system holds it, when the path converts.
    std::string fileName = fileNameOf(geometryFile);
    fs::path given;
    if (Platform::toFsPath(geometryFile, given)) fileName = Platform::fromFsPath(given.filename());
    const std::string stem = stemOf(fileName);
    const std::string taskDir = PathUtils::libraryJoinListedName(projectDir, stem);
    const std::string linkName = stem + ".kr";
    const std::string target = "../" + fileNameOf(projkrFile);
    try {
        // Every path is converted before anything is created, so a text that
        // is not valid UTF-8 leaves nothing half made.
        const fs::path fsTaskDir = toFsOrThrow(taskDir);
        const fs::path fsGeometry = toFsOrThrow(geometryFile);
        const fs::path fsCopy = toFsOrThrow(PathUtils::libraryJoinListedName(taskDir, fileName));
        const std::string linkPath = PathUtils::libraryJoinListedName(taskDir, linkName);
        const fs::path fsLink = toFsOrThrow(linkPath);
        std::error_code ec;

        // Another run may take the name while this one builds: then what is
        // there is looked at once more, as if it had been there before.
        for (int pass = 0; pass < 2; ++pass) {
            const fs::file_status there = fs::symlink_status(fsTaskDir, ec);
            if (there.type() == fs::file_type::none)
                throw fs::filesystem_error("cannot get file status", fsTaskDir, ec);
            if (there.type() != fs::file_type::not_found) {
                // A stem of "", "." or ".." names the project directory or
                // its parent, never a molecule's own directory.
                const bool ownName = !stem.empty() && stem != "." && stem != "..";
                if (!ownName || !fs::is_directory(there) || !leftIncomplete(fsTaskDir, fileName)) {
                    std::cout << "警告：目录已存在 " << taskDir << std::endl;
                    return;
                }
                // Completed in the order a new one is made, the link last;
                // a part another run makes meanwhile is taken as made.
                if (!existsNoFollow(fsCopy) &&
                    !Platform::copyFileSafely(fsGeometry, fsCopy, Platform::CopyRule::NewFile, ec) &&
                    !existsNoFollow(fsCopy))
                    throw fs::filesystem_error("cannot copy file", fsGeometry, fsCopy, ec);
                std::string error;
                if (Platform::createSymlink(target, linkPath, error)) {
                    std::cout << "已创建任务：" << stem << " (符号链接到.projkr)" << std::endl;
                } else if (existsNoFollow(fsLink)) {
                    std::cout << "警告：目录已存在 " << taskDir << std::endl;
                } else {
                    std::cerr << "错误：创建符号链接失败: " << error << std::endl;
                }
                return;
            }
            ec.clear();

            // The molecule directory appears under its name whole or not at all.
            const std::string built = PathUtils::libraryJoinListedName(staging.text(taskDir), stem);
            const fs::path fsBuilt = toFsOrThrow(built);
            fs::create_directory(fsBuilt);
            BuiltDirectory guard(fsBuilt);
            const fs::path fsBuiltCopy = toFsOrThrow(PathUtils::libraryJoinListedName(built, fileName));
            if (!Platform::copyFileSafely(fsGeometry, fsBuiltCopy, Platform::CopyRule::IntoNewTree, ec))
                throw fs::filesystem_error("cannot copy file", fsGeometry, fsCopy, ec);
            // A link that cannot be made leaves the geometry copy alone, as
            // the platform allows; the next run tries the link again.
            std::string error;
            const bool linked =
                Platform::createSymlink(target, PathUtils::libraryJoinListedName(built, linkName), error);
            if (Platform::renameDirectoryNoReplace(fsBuilt, fsTaskDir, ec)) {
                guard.placed();
                if (linked) {
                    std::cout << "已创建任务：" << stem << " (符号链接到.projkr)" << std::endl;
                } else {
                    std::cerr << "错误：创建符号链接失败: " << error << std::endl;
                }
                return;
            }
            if (ec != std::errc::file_exists) throw fs::filesystem_error("cannot rename", fsBuilt, fsTaskDir, ec);
        }
        std::cout << "警告：目录已存在 " << taskDir << std::endl;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "错误：创建任务 " << stem << " 失败 - " << e.what() << std::endl;
    }
}

std::vector<std::string> collectGeometryFiles(const std::string& directory) {
    std::vector<std::string> found;
    try {
        const fs::path dir = toFsOrThrow(directory);
        std::error_code ec;
        for (const fs::directory_entry& entry : PathUtils::orderedEntries(dir, ec)) {
            const std::string name = Platform::fromFsPath(entry.path().filename());
            if (isGeometryExtension(extensionOf(name))) {
                found.push_back(PathUtils::libraryJoinListedName(directory, name));
            }
        }
        if (ec) throw fs::filesystem_error("directory iterator cannot open directory", dir, ec);
    } catch (const fs::filesystem_error& e) {
        std::cerr << "文件系统错误: " << e.what() << std::endl;
        return found;
    }
    if (found.empty()) std::cerr << "错误：未找到几何文件(.xyz, .gjf, .com, .log)" << std::endl;
    return found;
}

std::string findProjkrFile(const std::string& directory) {
    if (!PathUtils::directoryExists(directory)) return "";
    for (const std::string& name : PathUtils::listFiles(directory, "*")) {
        if (name.find(".projkr") != std::string::npos) return PathUtils::joinListedName(directory, name);
    }
    return "";
}

bool isProjectDirectory(const std::string& directory) {
    if (!PathUtils::directoryExists(directory)) return false;
    for (const std::string& name : PathUtils::listFiles(directory, "*")) {
        // This must stay the same match as in findProjkrFile, so that a project directory is one
        // where that function finds something.
        if (name.find(".projkr") != std::string::npos) return true;
    }
    return false;
}

std::string findUniqueKrFile(const std::string& directory) {
    const std::vector<std::string> names = PathUtils::listFiles(directory, "*.kr");
    return names.size() == 1 ? PathUtils::joinListedName(directory, names.front()) : "";
}

namespace {

const char* const kResultsName = "results";
const char* const kResultsTaskFile = "results.kr";

// Whether a subdirectory whose names are `entries` takes part as a task
// directory. Collect copies its results into "results" and may give them
// the extension ".kr"; only the task file -b makes for a molecule of that
// name, which collect never writes, makes it one.
bool countsAsTaskDirectory(const std::string& name, const std::vector<std::string>& entries,
                           bool (*isTaskFile)(const std::string&)) {
    const bool results = name == kResultsName;
    for (const std::string& entry : entries) {
        if (results ? entry == kResultsTaskFile : isTaskFile(entry)) return true;
    }
    return false;
}

bool hasTaskExtension(const std::string& entry) { return PathUtils::listedExtension(entry) == ".kr"; }
bool anyEntry(const std::string&) { return true; }

}  // namespace

std::vector<std::string> findTaskDirectories(const std::string& projectDir) {
    std::vector<std::string> dirs;
    if (!PathUtils::directoryExists(projectDir)) return dirs;
    for (const std::string& name : PathUtils::listFiles(projectDir, "*")) {
        if (StringUtils::startsWith(name, ".")) continue;
        const std::string sub = PathUtils::joinListedName(projectDir, name);
        if (!PathUtils::directoryExists(sub)) continue;
        if (countsAsTaskDirectory(name, PathUtils::listFiles(sub, "*"), hasTaskExtension)) dirs.push_back(sub);
    }
    return dirs;
}

std::vector<std::string> findMatchingDirectories(const std::string& projectDir,
                                                 const std::vector<std::string>& /*blockNames*/) {
    std::vector<std::string> dirs;
    if (!PathUtils::directoryExists(projectDir)) return dirs;
    for (const std::string& name : PathUtils::listFiles(projectDir, "*")) {
        const std::string sub = PathUtils::joinListedName(projectDir, name);
        if (PathUtils::directoryExists(sub) && countsAsTaskDirectory(name, PathUtils::listFiles(sub, "*.kr"), anyEntry))
            dirs.push_back(sub);
    }
    return dirs;
}

std::vector<std::string> listScripts(const std::string& directory) {
    std::vector<std::string> names;
    if (!PathUtils::directoryExists(directory)) return names;
    for (const std::string& name : PathUtils::listFiles(directory, "*")) {
        if (PathUtils::fileExists(PathUtils::joinListedName(directory, name))) names.push_back(name);
    }
    return names;
}

// True for an existing file with no geometry file of the same base name beside it. A missing path
// or a directory gives false, so false does not imply that a geometry file was found.
bool isProjectTemplateKr(const std::string& taskFilePath) {
    if (!PathUtils::fileExists(taskFilePath)) return false;
    const std::string dir = PathUtils::getDirname(taskFilePath);
    const std::string base = PathUtils::getBasename(taskFilePath);
    const std::string ext = PathUtils::getExtension(base);
    // Every occurrence of the extension is removed, not just the last: "a.kr.kr" becomes "a", and
    // then a.xyz is looked for. With no extension there is nothing to search for, so the name is
    // used as it is.
    const std::string molecule = ext.empty() ? base : StringUtils::replace(base, ext, "");
    // The list is shorter than the one in isGeometryExtension: a .log file beside the task does
    // not count here.
    for (const char* geometryExt : {".xyz", ".com", ".gjf"}) {
        if (PathUtils::fileExists(PathUtils::joinPath(dir, molecule + geometryExt))) return false;
    }
    return true;
}

}  // namespace TaskUtils
