// Variable templates (the small YAML subset of the template directory), the
// console helpers and the full-screen template selector of krdesk (-i).
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "templates/Templates.h"

namespace krkit {

// Console helpers of the selector; no state.
class TerminalUtils {
public:
    static void clearScreen();
    static void hideCursor();
    static void showCursor();
    static void moveCursor(int row, int col);
    // One key: ordinary keys as their codes; a 0/224 prefix and its second
    // code give the arrows, Page Up / Down, Home and End below, and every
    // other prefixed key kKeyNone, never the letter of its code (Page Down
    // is 224 81, and 81 is "Q"). -1 at the end of input.
    static int getChar();
    // Keeps `cursor` inside the window of `pageSize` rows starting at `offset`.
    static void updateScrollOffset(int cursor, int count, int& offset, int pageSize);
};

// Key codes of the arrows once the prefix is resolved.
constexpr int kKeyUp = 1001;
constexpr int kKeyDown = 1002;
constexpr int kKeyRight = 1003;
constexpr int kKeyLeft = 1004;
constexpr int kKeyPageUp = 1005;
constexpr int kKeyPageDown = 1006;
constexpr int kKeyHome = 1007;
constexpr int kKeyEnd = 1008;
// A prefixed key without a meaning here (Insert, Delete, F1-F12).
constexpr int kKeyNone = 1000;
// End of the standard input while a key is awaited.
constexpr int kKeyEof = -1;
// Not a key: the process was stopped (Ctrl-Z) and resumed while it waited,
// and the screen wants drawing again.
constexpr int kKeyRedraw = -2;

// One variable template file: a name, a description and name -> value.
class VariableTemplate {
public:
    VariableTemplate(const std::string& name = "", const std::string& description = "");

    const std::string& getName() const { return name; }
    const std::string& getDescription() const { return description; }
    const std::map<std::string, std::string>& getVariables() const { return variables; }

    void setName(const std::string& value) { name = value; }
    void setDescription(const std::string& value) { description = value; }
    void addVariable(const std::string& key, const std::string& value) { variables[key] = value; }

    // Reads the line-oriented subset: name:, description:, variables: with
    // indented "key: value" entries. Never fails; unknown lines are ignored.
    static VariableTemplate parseFromYaml(const std::string& content);

private:
    std::string name;
    std::string description;
    std::map<std::string, std::string> variables;
};

// Every *.yaml / *.yml below one directory, in walk order. Walk errors
// throw (TemplateWalkError); unreadable files are left out silently.
class VariableTemplateManager {
public:
    explicit VariableTemplateManager(const std::string& templateDir);

    void loadTemplates();
    const std::vector<VariableTemplate>& getTemplates() const { return templates; }

private:
    std::vector<VariableTemplate> templates;
    std::string templateDir;
};

// The full-screen selector over one template library.
class InteractiveTemplateSelector {
public:
    InteractiveTemplateSelector(TemplateManager& manager, const std::string& templateDir);
    ~InteractiveTemplateSelector();

    InteractiveTemplateSelector(const InteractiveTemplateSelector&) = delete;
    InteractiveTemplateSelector& operator=(const InteractiveTemplateSelector&) = delete;

    // Draw, read one key, handle; until the user quits.
    void run();
    // False to quit.
    bool handleInput(int key);

    void displayTemplateList();
    void displayPreview();
    void displayVariableTemplates();
    void updateDisplayOffset();
    void updateVarDisplayOffset();
    void toggleCurrentTemplate();
    void updatePreview();
    std::string generateDefineSection();
    void showPreview();
    void setVariables();
    void applyVariableTemplate();
    // May end the process (q after writing).
    void generateTaskFile();

    // Read-only views for tests.
    const std::vector<std::string>& getSelectedTemplates() const { return selectedTemplates; }
    const std::map<std::string, std::string>& getVariableValues() const { return variables; }
    const std::string& getPreviewContent() const { return previewContent; }
    int getCurrentIndex() const { return currentIndex; }
    int getDisplayOffset() const { return displayOffset; }
    bool isPreviewMode() const { return previewMode; }
    bool isVarTemplateMode() const { return varTemplateMode; }

private:
    // The first template of each marked name, in marking order.
    std::vector<const TaskTemplate*> markedTemplates() const;
    std::string mergedMarkedContent() const;
    // Sorted union of the marked templates' variable lists.
    std::vector<std::string> markedVariableNames() const;
    // Reads one key for the dialogs' waits.
    int waitKey();

    TemplateManager& manager;
    VariableTemplateManager varTemplates;
    std::vector<TaskTemplate> templates;
    std::vector<std::string> selectedTemplates;
    std::map<std::string, std::string> variables;
    int currentIndex = 0;
    std::vector<std::string> categories;
    bool previewMode = false;
    bool varTemplateMode = false;
    int currentVarTemplateIndex = 0;
    std::string previewContent;
    int displayOffset = 0;
    int varDisplayOffset = 0;
    // Kept beside the two lists above so that a redraw or a look-up of the
    // marking costs one hash probe per name, not a pass over a list.
    std::unordered_set<std::string> markedNames;          // = selectedTemplates
    std::unordered_map<std::string, std::size_t> firstOf;  // name -> first in templates
    // The list screen's lines of the marked names, in marking order: every
    // redraw shows them all, and writing one text keeps that a single write.
    std::string markedLines;
};

// -i: resolves KELVRUN_TEMPLATE_PATH, loads the library and runs the selector.
void startInteractiveMode();

}  // namespace krkit
