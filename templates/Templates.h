// Task-template library, listing and the task-block merger of krdesk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace krkit {

// Raised by the TemplateManager constructor when the walk of the template
// directory itself fails: a directory text that is not valid UTF-8, a status
// that cannot be read (other than "does not exist"), a directory or
// subdirectory that cannot be opened or read. Nothing in the library catches
// it: it ends the run. main catches std::exception once at the top, writes
// what() and a line end to standard error and returns 1.
class TemplateWalkError : public std::runtime_error {
public:
    explicit TemplateWalkError(const std::string& what) : std::runtime_error(what) {}
};

// One task template: a `.kr` file of the template directory.
class TaskTemplate {
public:
    TaskTemplate(const std::string& name, const std::string& content,
                 const std::string& category);

    const std::string& getName() const { return name; }
    const std::string& getContent() const { return content; }
    const std::string& getCategory() const { return category; }
    const std::vector<std::string>& getVariables() const { return variables; }
    const std::map<std::string, std::string>& getTaskBlocks() const { return taskBlocks; }

    // The content, unchanged.
    std::string render() const;

    // Sorted, unique non-reserved placeholder names of the content.
    std::vector<std::string> extractVariables() const;
    // Block name -> block text (a later block of the same name wins).
    std::map<std::string, std::string> parseTaskBlocks() const;

    static std::string joinStrings(const std::vector<std::string>& parts,
                                   const std::string& separator);

private:
    std::string name;
    std::string content;
    std::string category;
    std::vector<std::string> variables;
    std::map<std::string, std::string> taskBlocks;
};

// The template library of one directory, loaded once by the constructor.
// Throws TemplateWalkError on walk errors (see above); a missing template
// directory is reported on standard error and gives an empty library.
class TemplateManager {
public:
    explicit TemplateManager(const std::string& templateDir);

    void loadTemplates();

    const std::vector<TaskTemplate>& getTemplates() const { return templates; }
    std::vector<TaskTemplate> getTemplatesByCategory(const std::string& category) const;
    std::vector<std::string> getCategories() const;
    std::vector<std::string> getAllVariables() const;

private:
    std::filesystem::path templateDir;
    std::string templateDirText;  // the directory as given (UTF-8)
    std::vector<TaskTemplate> templates;
    // Category -> indexes into `templates` in load order; kept while loading
    // so that asking for every category costs one pass, not one per category.
    std::unordered_map<std::string, std::vector<std::size_t>> byCategory;
};

// Name -> index in `list` of the first template of that name: one pass
// instead of a scan of the whole list for every name looked up.
std::unordered_map<std::string, std::size_t> firstTemplateByName(
    const std::vector<TaskTemplate>& list);

// KELVRUN_TEMPLATE_PATH by the settings lookup, fallback ./conf/kr_templates.
std::string templateDirectorySetting();

// Prints the library in load order (-l).
void listTemplates(TemplateManager& manager);
// Prints the library grouped by category (-c).
void listTemplatesByCategory(TemplateManager& manager);

// Merges same-named task blocks of several template texts into one task text.
class TaskBlockMerger {
public:
    using Lines = std::vector<std::string>;

    // "No position" of findSectionRange: all bits set.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    static std::string mergeBlocks(const std::vector<std::string>& templateContents);

    static std::vector<std::string> parseTaskBlocks(const std::string& content);
    static std::string extractSource(const Lines& blockLines);
    static std::string extractKeywords(const Lines& blockLines);
    static bool canMergeBlocks(const Lines& a, const Lines& b);
    static Lines mergeTwoBlocks(const Lines& a, const Lines& b);
    static bool findSectionRange(const Lines& blockLines, const std::string& sectionKey,
                                 std::size_t& start, std::size_t& end);
    static std::vector<std::string> getSectionElements(const Lines& blockLines,
                                                       std::size_t start, std::size_t end);
    static void replaceSection(Lines& blockLines, std::size_t start, std::size_t end,
                               const std::string& header,
                               const std::vector<std::string>& elements);
    static std::vector<std::string> mergeSequences(const std::vector<std::string>& a,
                                                   const std::vector<std::string>& b);
    static std::string joinStrings(const std::vector<std::string>& parts,
                                   const std::string& separator);
    static std::vector<std::string> splitString(const std::string& text,
                                                const std::string& delimiter);
};

// -m: merges the named templates (first of each name in load order) and
// writes the result to `outputFile`, or to standard output when it is "-".
// The two-argument form takes its templates from the KELVRUN_TEMPLATE_PATH
// setting (environment, kelvrun.conf, "./conf/kr_templates"); the
// three-argument form from `templateDir`, the -d/--dir value, as given.
void mergeTemplates(const std::vector<std::string>& templateNames,
                    const std::string& outputFile);
void mergeTemplates(const std::vector<std::string>& templateNames,
                    const std::string& outputFile, const std::string& templateDir);

}  // namespace krkit

// ---- Define-section generation (generateDefineForFile) goes below. ----

namespace krkit {

// -v: writes a define: section into `taskFile` that gives each of its
// variables the value of the variable template `templateName` (looked up in
// the KELVRUN_TEMPLATE_PATH directory). Reports every outcome on the console
// itself, one line; changes nothing but the task file (replaced atomically).
void generateDefineForFile(const std::string& taskFile, const std::string& templateName);

// The define-value rule: the lines of one define entry (two-blank indent;
// a `|` block for a value with line feeds, double quotes for a value with one
// of :{}[]#,&*!|>'"%@ or a backtick, nothing escaped).
std::vector<std::string> renderDefineEntry(const std::string& name, const std::string& value);

}  // namespace krkit
