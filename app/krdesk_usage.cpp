// The two usage texts of krdesk.
#include "app/krdesk.h"

#include <iostream>
#include <sstream>

namespace krkit {

// Builds the general help as a string and prints nothing itself, so the text can be used without
// capturing std::cout. The program name is put into the synopsis and the example commands exactly
// as passed in.
std::string usageText(const std::string& programName) {
    const std::string& p = programName;
    std::ostringstream o;
    o << "用法: " << p << " [选项] [模板名称列表]\n";
    o << "选项:\n";
    o << "  -r, --redo     删除当前目录及子目录下的所有kr.status文件\n";
    o << "  -t, --test     创建测试文件夹和示例文件\n";
    // The $ has no meaning to the stream: users see the name of the variable, not its value.
    o << "  -b, --batch    项目批处理模式，在$KELVRUN_TASK_PATH下创建项目\n";
    o << "                 创建.projkr项目模板文件，各任务使用指向.projkr的符号链接\n";
    o << "  -u, --update   项目更新模式，基于.projkr文件提供两种操作：\n";
    o << "                 1. 清除任务块完成标记并重新执行kelvrun，可选择是否执行comd\n";
    o << "                 2. 执行自定义脚本\n";
    o << "  -l, --list     列出所有可用模板\n";
    o << "  -c, --category 按分类列出模板\n";
    o << "  -m, --merge    合并指定模板\n";
    // Descriptions normally start after 17 columns, which the continuation lines match with 17
    // blanks. This option name is too long for that field, so its description follows after a
    // single blank, at column 20.
    o << "  -i, --interactive 交互式模板选择器\n";
    o << "  -v, --variable 为 .kr 文件生成 define 部分（使用变量模板）\n";
    // The default name is typed into the text, not taken from a constant, so a changed default has
    // to be changed here by hand too.
    o << "  -o, --output   指定输出文件名 (默认: merged_task.kr)\n";
    o << "  -d, --dir      指定模板目录\n";
    o << "\n";
    o << "  -h, --help     显示此帮助信息\n";
    o << "\n";
    o << "示例:\n";
    o << "  " << p << " -r                         # 重置任务完成状态\n";
    o << "  " << p << " -t                         # 创建测试文件\n";
    o << "  " << p << " -b                         # 项目批处理模式\n";
    o << "                                       # 创建项目目录，生成.projkr模板文件\n";
    o << "                                       # 各任务目录使用符号链接\n";
    o << "  " << p << " -u                         # 项目更新模式\n";
    o << "                                       # 在包含.projkr的目录中运行\n";
    o << "                                       # 选择任务块和操作类型\n";
    o << "  " << p << " -l                         # 列出所有模板\n";
    o << "  " << p << " -c                         # 按分类列出模板\n";
    o << "  " << p << " -i                         # 交互式模板选择\n";
    o << "  " << p << " -m opt freq                # 合并opt和freq模板\n";
    o << "  " << p << " -m -o result.kr opt freq   # 合并并输出到result.kr\n";
    o << "  " << p << " -v task.kr mytemplate      # 为task.kr生成define部分（使用mytemplate变量模板）\n";
    o << "\n";
    o << "项目模式说明:\n";
    o << "  批处理模式(-b)会要求输入项目名，然后在 $KELVRUN_TASK_PATH/项目名\n";
    o << "  目录下创建项目结构。会创建一个.projkr项目模板文件，每个任务目录\n";
    o << "  中的kr文件都是指向.projkr的符号链接，修改.projkr会同步到所有任务。\n";
    o << "\n";
    o << "更新模式说明:\n";
    o << "  更新模式(-u)需要在包含.projkr文件的项目目录中运行。\n";
    o << "  程序会自动加载.projkr模板文件，让用户选择要操作的任务块，\n";
    o << "  然后提供两种操作选择：\n";
    o << "  1. 清除任务块完成标记并重新执行kelvrun，可选择是否执行comd\n";
    o << "     - 使用符号链接后，修改.projkr会直接同步到所有任务\n";
    o << "     - 清除选中任务块的完成标记\n";
    o << "     - 重新运行kelvrun生成输入文件\n";
    o << "     - 可选择是否立即执行comd开始计算\n";
    o << "  2. 执行自定义脚本 - 在匹配的任务目录中执行指定脚本\n";
    return o.str();
}

// Builds the help for the .projkr mode in the same way. It opens with an empty line because
// printUsage prints it directly after the general text, which ends without one; printed alone, it
// simply starts with a blank line.
std::string projkrUsageText(const std::string& programName) {
    const std::string& p = programName;
    std::ostringstream o;
    o << "\n";
    o << "ProjKR 批处理模式:\n";
    o << "  " << p << " <xxx.projkr> -n <taskname> [--exec <cmd>] [--collect <glob...>] [--dry-run]\n";
    o << "\n";
    o << "说明:\n";
    o << "  - 读取 .projkr，定位其所在目录为项目根目录。\n";
    o << "  - 自动遍历项目根目录下每个分子(包含 .kr 的子目录)。\n";
    o << "  - 在每个分子目录下进入对应 block 目录(<taskname>)执行命令或收集文件。\n";
    o << "\n";
    o << "选项:\n";
    o << "  -n, --name <taskname>     指定任务块/目录名，例如 opt, soc\n";
    o << "  --exec <cmd>              在每个分子/<taskname> 目录中执行命令\n";
    o << "  --collect <glob...>       收集匹配的文件/目录到 <projkr_dir>/results，并自动追加 _<moleculename> 后缀\n";
    o << "                           glob 支持相对路径（含路径分隔符），例如：\n";
    o << "                           --collect 'plot/*.png'\n";
    o << "                           可一次给多个 glob（空格分隔），建议用引号包裹：\n";
    // The quotes in these examples matter: without them the calling shell would expand the globs
    // against its own current directory, and the program would get file names instead of patterns.
    o << "                           --collect 'soc*.png plot/*.png *.txt'\n";
    o << "  --dry-run                 只打印将要执行/收集的内容，不实际执行\n";
    o << "\n";
    o << "示例:\n";
    o << "  " << p << " 123.projkr -n opt --exec 'cat opt*.log'\n";
    o << "  " << p << " 123.projkr -n soc --collect 'soc*.png'\n";
    o << "  " << p << " 123.projkr -n soc --collect 'plot/*.png'\n";
    o << "\n";
    return o.str();
}

void printProjkrUsage(const std::string& programName) {
    std::cout << projkrUsageText(programName);
    // The text ends in a plain \n, which does not force output, so the flush makes it appear
    // before the function returns.
    std::cout.flush();
}

void printUsage(const std::string& programName) {
    std::cout << usageText(programName);
    // Printing this part second also flushes the general text, since both go through std::cout;
    // the line above needs no flush of its own.
    printProjkrUsage(programName);
}

}  // namespace krkit
