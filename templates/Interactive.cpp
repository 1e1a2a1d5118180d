// The full-screen template selector (-i): a draw, read-one-key, handle loop
// over the template library, with preview, variables and task-file writing.
#include "templates/Interactive.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>

#include "templates/TaskFormat.h"
#include "utils/PathUtils.h"
#include "utils/Platform.h"
#include "utils/StringUtils.h"

namespace krkit {

namespace {

// Both lists share this row count: it bounds the drawn slice, the scroll offset and the step of
// Page Up and Page Down. A page key therefore moves by exactly as many rows as the screen shows,
// and the uses must stay equal for that to hold.
constexpr int kPageSize = 20;
constexpr int kKeyEsc = 27;

void writeShowCursor() { TerminalUtils::showCursor(); }
void writeHideCursor() { TerminalUtils::hideCursor(); }

bool isEnter(int key) { return key == 10 || key == 13; }

bool movesByPage(int key) {
    return key == kKeyPageUp || key == kKeyPageDown || key == kKeyHome || key == kKeyEnd;
}

// Page Up / Page Down by the rows a list shows, Home / End to its ends.
void moveInList(int key, int count, int& index) {
    // An empty list has no last row to clamp to, so the index is left as it is.
    if (count <= 0) return;
    if (key == kKeyPageUp) index -= kPageSize;
    if (key == kKeyPageDown) index += kPageSize;
    if (key == kKeyHome) index = 0;
    if (key == kKeyEnd) index = count - 1;
    // The steps above may overshoot and are pulled back here: in a list of 45 rows, 40 + 20 = 60
    // becomes 44, and 10 - 20 = -10 becomes 0.
    index = std::max(0, std::min(index, count - 1));
}

// One marked name as the template list shows it above the list.
const char kMarkedPrefix[] = "  ✓ ";
std::string markedLine(const std::string& name) { return kMarkedPrefix + name + "\n"; }
// Must equal the length of what markedLine builds, because toggleCurrentTemplate uses it to find
// and cut lines. sizeof counts the terminating NUL of the prefix, hence the - 1; the + 1 is the
// newline. In UTF-8 the prefix takes 6 bytes, so "sp" gives 6 + 2 + 1 = 9.
std::size_t markedLineSize(const std::string& name) {
    return sizeof kMarkedPrefix - 1 + name.size() + 1;
}

// One answer line; the end of the input counts as an empty answer. The
// stream is made usable again so that a terminal can still be read later.
std::string readAnswerLine() {
    std::cout << std::flush;
    std::string line;
    if (!Platform::readLine(line)) {
        std::cin.clear();
        return std::string();
    }
    return line;
}

// The array must end with nullptr, which is the only stop condition, and each entry brings its own
// newline.
void writeHelpLines(const char* const* lines) {
    std::cout << "\n操作说明:\n";
    for (; *lines != nullptr; ++lines) std::cout << *lines;
}

}  // namespace

// Keeps a reference to the manager, which must outlive the selector, but works on its own copies
// of the templates. These are gathered category by category, so the row order of the list is the
// order of getCategories and, within it, that of getTemplatesByCategory.
InteractiveTemplateSelector::InteractiveTemplateSelector(TemplateManager& manager_,
                                                         const std::string& templateDir)
    : manager(manager_), varTemplates(templateDir) {
    categories = manager.getCategories();
    for (const std::string& category : categories) {
        const std::vector<TaskTemplate> group = manager.getTemplatesByCategory(category);
        templates.insert(templates.end(), group.begin(), group.end());
    }
    // Built only once the list is complete, since it stores positions in it. Reordering or
    // extending templates later would leave these positions pointing at the wrong rows.
    firstOf = firstTemplateByName(templates);
}

InteractiveTemplateSelector::~InteractiveTemplateSelector() = default;

// Blocks until a real key arrives. The end of the input is passed on as kKeyEof, so a dialog cut
// off there returns to run(), whose own read then ends the loop.
int InteractiveTemplateSelector::waitKey() {
    // A dialog's screen is not drawn again; its wait goes on.
    for (;;) {
        const int key = TerminalUtils::getChar();
        if (key != kKeyRedraw) return key;
    }
}

// Preview is tested before the variable list, so it stays on top when both flags are set. The
// cursor is hidden for the whole loop; the dialogs show it while they ask for text and hide it
// again before they return here.
void InteractiveTemplateSelector::run() {
    writeHideCursor();
    for (;;) {
        if (previewMode) {
            displayPreview();
        } else if (!varTemplateMode) {
            displayTemplateList();
        } else {
            displayVariableTemplates();
        }
        std::cout << std::flush;
        const int key = TerminalUtils::getChar();
        // The end of the input ends the selector like "q": there is nobody
        // left to press a key, and ignoring it would redraw forever.
        if (key == kKeyEof) break;
        // Going round again draws the current screen afresh without handing the pseudo key to
        // handleInput.
        if (key == kKeyRedraw) continue;
        if (!handleInput(key)) break;
    }
    writeShowCursor();
}

// Dispatches by screen in the same priority as run(): preview, template list, variable list. The
// quit letters come first and so work on every screen, while keys without a meaning fall through
// and return true, which merely causes a redraw.
bool InteractiveTemplateSelector::handleInput(int key) {
    if (key == 'q' || key == 'Q') return false;

    if (previewMode) {
        if (key == kKeyEsc) {
            previewMode = false;
        } else if (isEnter(key)) {
            generateTaskFile();
        } else if (key == 'v' || key == 'V') {
            setVariables();
        } else if (key == 't' || key == 'T') {
            // previewMode stays set, so the preview remains on screen; the variable list appears
            // once Esc has closed the preview.
            varTemplateMode = true;
        }
        return true;
    }

    if (!varTemplateMode) {
        const int count = static_cast<int>(templates.size());
        if (key == kKeyUp || key == 'k') {
            if (currentIndex > 0) {
                --currentIndex;
                updateDisplayOffset();
            }
        } else if (key == kKeyDown || key == 'j') {
            if (currentIndex < count - 1) {
                ++currentIndex;
                updateDisplayOffset();
            }
        } else if (movesByPage(key)) {
            moveInList(key, count, currentIndex);
            updateDisplayOffset();
        } else if (key == ' ') {
            toggleCurrentTemplate();
        } else if (key == 'p' || key == 'P') {
            // displayPreview prints the stored text, so it has to be built before the mode
            // changes.
            updatePreview();
            previewMode = true;
        } else if (key == 't' || key == 'T') {
            varTemplateMode = true;
        } else if (key == 'v' || key == 'V') {
            setVariables();
        } else if (isEnter(key)) {
            generateTaskFile();
        }
        return true;
    }

    // The size is made signed before 1 is subtracted below. With no variable templates count - 1
    // is then -1 and the down key does nothing, where an unsigned size would wrap to a huge value.
    const int count = static_cast<int>(varTemplates.getTemplates().size());
    if (key == kKeyUp || key == 'k') {
        if (currentVarTemplateIndex > 0) {
            --currentVarTemplateIndex;
            updateVarDisplayOffset();
        }
    } else if (key == kKeyDown || key == 'j') {
        if (currentVarTemplateIndex < count - 1) {
            ++currentVarTemplateIndex;
            updateVarDisplayOffset();
        }
    } else if (movesByPage(key)) {
        moveInList(key, count, currentVarTemplateIndex);
        updateVarDisplayOffset();
    } else if (isEnter(key)) {
        applyVariableTemplate();
    } else if (key == kKeyEsc) {
        varTemplateMode = false;
    }
    return true;
}

// Scrolls just enough to keep the cursor in the window: moving to row 20 with offset 0 gives
// offset 1, so rows 1 to 20 are shown.
void InteractiveTemplateSelector::updateDisplayOffset() {
    TerminalUtils::updateScrollOffset(currentIndex, static_cast<int>(templates.size()),
                                      displayOffset, kPageSize);
}

void InteractiveTemplateSelector::updateVarDisplayOffset() {
    TerminalUtils::updateScrollOffset(currentVarTemplateIndex,
                                      static_cast<int>(varTemplates.getTemplates().size()),
                                      varDisplayOffset, kPageSize);
}

void InteractiveTemplateSelector::displayTemplateList() {
    TerminalUtils::clearScreen();
    updateDisplayOffset();
    const int count = static_cast<int>(templates.size());
    std::ostream& out = std::cout;

    out << "=== KelvRun 交互式模板选择器 ===\n\n";
    out << "已选择的模板 (" << selectedTemplates.size() << "):\n";
    if (selectedTemplates.empty()) {
        out << "  (无)\n";
    } else {
        // markedLines already holds one finished line per selected name, kept in step by
        // toggleCurrentTemplate.
        out << markedLines;
    }

    out << "\n可用模板 (" << currentIndex + 1 << "/" << count << "):\n";
    // The last page may be short: with 25 templates and offset 5 the slice ends at 25, and with
    // only 3 templates it ends at 3.
    const int last = std::min(displayOffset + kPageSize, count);
    for (int i = displayOffset; i < last; ++i) {
        const TaskTemplate& t = templates[static_cast<std::size_t>(i)];
        out << (i == currentIndex ? "→ " : "  ");
        // The mark is looked up by name, so rows of different categories that share a name are all
        // shown as marked.
        out << (markedNames.count(t.getName()) ? "✓ " : "  ");
        out << t.getName();
        if (!t.getCategory().empty()) out << " (" << t.getCategory() << ")";
        if (!t.getVariables().empty()) out << " [变量: " << t.getVariables().size() << "]";
        out << "\n";
    }
    if (displayOffset > 0) out << "  ↑ 还有更多项目\n";
    if (count > displayOffset + kPageSize) out << "  ↓ 还有更多项目\n";

    static const char* const kHelp[] = {
        "  ↑/↓  移动光标\n",      "  Space 选择/取消模板\n", "  p     预览已选模板\n",
        "  v     设置变量\n",      "  t     选择变量模板\n",   "  Enter 生成任务文件\n",
        "  q     退出\n",          nullptr};
    writeHelpLines(kHelp);
    out << std::flush;
}

// Prints previewContent as it was last built and computes nothing itself. Whatever changes the
// marks or the values must call updatePreview before this screen is shown.
void InteractiveTemplateSelector::displayPreview() {
    TerminalUtils::clearScreen();
    std::ostream& out = std::cout;
    out << "=== 模板预览 ===\n\n";
    if (!selectedTemplates.empty()) {
        out << "已选模板: " << StringUtils::join(selectedTemplates, ", ") << "\n\n";
        out << "预览内容:\n";
        out << "----------------------------------------\n";
        out << previewContent;
        out << "\n----------------------------------------\n";
    } else {
        out << "没有选择任何模板\n";
    }
    static const char* const kHelp[] = {"  Esc   返回模板选择\n", "  v     设置变量\n",
                                        "  t     选择变量模板\n", "  Enter 生成任务文件\n",
                                        "  q     退出\n",         nullptr};
    writeHelpLines(kHelp);
    out << std::flush;
}

void InteractiveTemplateSelector::displayVariableTemplates() {
    TerminalUtils::clearScreen();
    updateVarDisplayOffset();
    std::ostream& out = std::cout;
    const std::vector<VariableTemplate>& all = varTemplates.getTemplates();
    const int count = static_cast<int>(all.size());

    out << "=== 变量模板选择 ===\n\n";
    if (count == 0) {
        out << "没有找到变量模板文件（.yaml/.yml）\n\n";
        out << "变量模板示例格式:\n";
        out << "name: \"DFT基础设置\"\n";
        out << "description: \"用于DFT计算的基本变量\"\n";
        out << "variables:\n";
        out << "  func: \"B3LYP\"\n";
        out << "  basis: \"6-31G(d)\"\n";
    } else {
        out << "可用变量模板 (" << currentVarTemplateIndex + 1 << "/" << count << "):\n\n";
        const int last = std::min(varDisplayOffset + kPageSize, count);
        for (int i = varDisplayOffset; i < last; ++i) {
            const VariableTemplate& t = all[static_cast<std::size_t>(i)];
            out << (i == currentVarTemplateIndex ? "→ " : "  ") << t.getName();
            if (!t.getDescription().empty()) out << " - " << t.getDescription();
            out << "\n";
            // Only the highlighted row is unfolded into its variables, which come out sorted by
            // name because they are kept in a std::map.
            if (i == currentVarTemplateIndex) {
                out << "    变量: ";
                if (t.getVariables().empty()) {
                    out << "(无)";
                } else {
                    bool first = true;
                    for (const auto& kv : t.getVariables()) {
                        if (!first) out << ", ";
                        first = false;
                        out << kv.first << "=" << kv.second;
                    }
                }
                out << "\n";
            }
        }
        if (varDisplayOffset > 0) out << "\n  ↑ 还有更多项目\n";
        if (count > varDisplayOffset + kPageSize) out << "  ↓ 还有更多项目\n";
    }
    static const char* const kHelp[] = {"  ↑/↓  移动光标\n", "  Enter 应用选中的变量模板\n",
                                        "  Esc   返回主界面\n", "  q     退出\n", nullptr};
    writeHelpLines(kHelp);
    out << std::flush;
}

// Flips the mark of the current row's name. markedNames, selectedTemplates and markedLines
// describe the same marking and must change together: marking appends to the end of the latter
// two, unmarking removes the name from all three. A name that is unmarked and marked again
// therefore moves to the end of the order.
void InteractiveTemplateSelector::toggleCurrentTemplate() {
    if (currentIndex < 0 || currentIndex >= static_cast<int>(templates.size())) return;
    const std::string& name = templates[static_cast<std::size_t>(currentIndex)].getName();
    if (markedNames.insert(name).second) {
        selectedTemplates.push_back(name);
        markedLines += markedLine(name);
        return;
    }
    markedNames.erase(name);
    // Its line is cut out of the shown text where it stands.
    std::size_t at = 0;
    // The name was in the set, so it is also in the vector and the loop needs no end check. For
    // marks a, bb, ccc, unmarking ccc sums 8 + 9 = 17 bytes and then cuts 10 bytes from there.
    auto it = selectedTemplates.begin();
    for (; *it != name; ++it) at += markedLineSize(*it);
    markedLines.erase(at, markedLineSize(name));
    selectedTemplates.erase(it);
}

// The pointers lead into templates and hold only while that vector is unchanged. Going through
// firstOf yields one template per name, even if several rows share it.
std::vector<const TaskTemplate*> InteractiveTemplateSelector::markedTemplates() const {
    std::vector<const TaskTemplate*> out;
    out.reserve(selectedTemplates.size());
    for (const std::string& name : selectedTemplates) {
        const auto it = firstOf.find(name);
        if (it != firstOf.end()) out.push_back(&templates[it->second]);
    }
    return out;
}

// The blocks are passed on in marking order, so the order in which the user marked templates
// reaches the merger.
std::string InteractiveTemplateSelector::mergedMarkedContent() const {
    std::vector<std::string> contents;
    for (const TaskTemplate* t : markedTemplates()) contents.push_back(t->getContent());
    return TaskBlockMerger::mergeBlocks(contents);
}

// Uses the templates' own variable lists, not the merged text that generateDefineSection scans. A
// name found only outside the task blocks can thus be asked for without getting a define entry.
std::vector<std::string> InteractiveTemplateSelector::markedVariableNames() const {
    std::set<std::string> names;
    for (const TaskTemplate* t : markedTemplates()) {
        names.insert(t->getVariables().begin(), t->getVariables().end());
    }
    return std::vector<std::string>(names.begin(), names.end());
}

// Rebuilds the text that is both shown as preview and written as the task file: the define
// section, a blank line, then the merged blocks. Without any variable the blocks stand alone.
void InteractiveTemplateSelector::updatePreview() {
    if (selectedTemplates.empty()) {
        previewContent = "没有选择任何模板";
        return;
    }
    const std::string merged = mergedMarkedContent();
    const std::string define = generateDefineSection();
    previewContent = define.empty() ? merged : define + "\n\n" + merged;
}

// Lists just the variables that occur in the merged text. A name without a value still gets its
// entry, as in "  func: ", while stored values that the text does not use are left out.
std::string InteractiveTemplateSelector::generateDefineSection() {
    const std::vector<std::string> names = taskformat::extractVariables(mergedMarkedContent());
    if (names.empty()) return std::string();
    std::vector<std::string> lines{"define:"};
    for (const std::string& name : names) {
        const auto it = variables.find(name);
        const std::vector<std::string> entry =
            renderDefineEntry(name, it != variables.end() ? it->second : std::string());
        lines.insert(lines.end(), entry.begin(), entry.end());
    }
    return StringUtils::join(lines, "\n");
}

void InteractiveTemplateSelector::showPreview() {
    updatePreview();
    previewMode = true;
}

// Asks for each variable of the marked templates in sorted order, then refreshes the preview. Both
// ways out hide the cursor again, as run() expects.
void InteractiveTemplateSelector::setVariables() {
    writeShowCursor();
    TerminalUtils::clearScreen();
    std::cout << "=== 设置变量 ===\n\n";

    const std::vector<std::string> names = markedVariableNames();
    if (names.empty()) {
        std::cout << "所选模板不需要任何变量\n\n" << "按任意键继续..." << std::flush;
        waitKey();
        writeHideCursor();
        return;
    }
    for (const std::string& name : names) {
        const auto it = variables.find(name);
        std::cout << "变量 " << name << " (当前值: "
                  << (it != variables.end() ? it->second : std::string("未设置")) << ")\n";
        std::cout << "新值 (回车保持不变): " << std::flush;
        const std::string answer = readAnswerLine();
        // An empty answer keeps the current value or leaves the variable unset. The end of the
        // input counts as empty too, so the remaining prompts run through without changing
        // anything.
        if (!answer.empty()) variables[name] = answer;
        std::cout << "\n";
    }
    std::cout << "变量设置完成，按任意键继续..." << std::flush;
    waitKey();
    updatePreview();
    writeHideCursor();
}

void InteractiveTemplateSelector::applyVariableTemplate() {
    const std::vector<VariableTemplate>& all = varTemplates.getTemplates();
    // Also covers an empty list, where index 0 is already past the end; the variable screen then
    // stays open.
    if (currentVarTemplateIndex < 0 || currentVarTemplateIndex >= static_cast<int>(all.size())) {
        return;
    }
    // Values are laid over the existing ones: equal names are overwritten, others stay, and names
    // that no marked template uses are stored as well.
    for (const auto& kv : all[static_cast<std::size_t>(currentVarTemplateIndex)].getVariables()) {
        variables[kv.first] = kv.second;
    }
    updatePreview();
    varTemplateMode = false;
}

// Asks for a file name, writes the preview text and waits for a key. A failed write goes through
// the same wait, so the user can return to the list and try another name.
void InteractiveTemplateSelector::generateTaskFile() {
    writeShowCursor();
    TerminalUtils::clearScreen();
    std::cout << "=== 生成任务文件 ===\n\n";

    // Leaving here matters because previewContent would otherwise be the "nothing selected"
    // message, which would be written as a task file.
    if (selectedTemplates.empty()) {
        std::cout << "错误: 没有选择任何模板\n\n" << "按任意键继续..." << std::flush;
        waitKey();
        writeHideCursor();
        return;
    }

    std::cout << "请输入输出文件名 (默认: generated_task.kr): " << std::flush;
    std::string fileName = readAnswerLine();
    if (fileName.empty()) fileName = "generated_task.kr";
    // Looks for a lower-case .kr anywhere in the answer: "run" becomes run.kr, "a.krx" stays as it
    // is, and "RUN.KR" becomes RUN.KR.kr.
    if (fileName.find(".kr") == std::string::npos) fileName += ".kr";

    // Rebuilt just before writing, since Enter on the list screen arrives here without a preview
    // having been made.
    updatePreview();
    // Written through a temporary file and a rename: a failed write leaves
    // no half-written task file behind.
    if (!PathUtils::writeStringToFile(fileName, previewContent)) {
        std::cout << "\n错误: 无法写入文件 " << fileName << "\n";
    } else {
        std::cout << "\n任务文件已生成: " << fileName << "\n";
        const std::vector<std::string> names = markedVariableNames();
        if (!names.empty()) {
            std::cout << "\n包含的变量:\n";
            for (const std::string& name : names) {
                const auto it = variables.find(name);
                std::cout << "  - " << name << ": "
                          << (it != variables.end() ? it->second : std::string("(未设置)"))
                          << "\n";
            }
        }
    }

    std::cout << "\n按 q 退出，按任意键继续编辑..." << std::flush;
    const int key = waitKey();
    // std::exit does not return to run(), so its final showCursor is not reached and the terminal
    // is put in order here. At the end of the input the key is kKeyEof, which takes the normal way
    // back.
    if (key == 'q' || key == 'Q') {
        writeShowCursor();
        std::cout.flush();
        std::cerr.flush();
        std::exit(0);
    }
    writeHideCursor();
}

void startInteractiveMode() {
    const std::string templateDir = templateDirectorySetting();

    TemplateManager manager(templateDir);
    // An empty library ends here, before the screen is touched, with the message on stderr.
    if (manager.getTemplates().empty()) {
        std::cerr << "错误: 在目录 " << templateDir << " 中未找到任何模板文件" << std::endl;
        return;
    }
    // Declared after the manager it refers to, and so destroyed before it.
    InteractiveTemplateSelector selector(manager, templateDir);
    selector.run();
}

}  // namespace krkit
