// -t / --test: writes a small, complete example project into ./test.
#include "app/krdesk.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "utils/PathUtils.h"
#include "utils/Platform.h"

namespace krkit {

// The text is a function-local static, built on the first call and handed out by reference, so
// callers that bind a const reference copy nothing and may keep it until program exit. The
// compiler joins the adjacent literals without adding anything, so each line needs its own \n, and
// a doubled backslash comes out as one. Names such as [inputname] and ${input} are plain
// characters here and reach the file unreplaced. The unit test pins the size, line positions and
// trailing blanks, so an edit here must be matched there.
const std::string& sampleTaskText() {
    // 115 lines, 2933 bytes; the trailing blanks of some lines are part of it.
    static const std::string text =
        "#!/home/ostrel/scripts/programs/kelvrun2/build/kelvrun\n"
        "# 可以使用shebang作为脚本执行；文件头可以写yaml风格define来定义变量\n"
        "# inputname是预设占位符，将被替换为输入文件名(无后缀)\n"
        "autorun: true\n"
        "define: \n"
        "  func: B3LYP\n"
        "  func_orca: B3LYP/G\n"
        "  bset: 6-31G(d)\n"
        "  basis_orca: def2-svp\n"
        "  scrf: scrf\n"
        "  solvent_orca: SMD(water)\n"
        "  DFT-D: em=gd3bj\n"
        "\n"
        "# 几何优化\n"
        "$opt\n"
        "    %source origin  # 从原始文件获取几何结构\n"
        "    %control \n"
        "        totcore 32\n"
        "        totmem 96000 \n"
        "    %keywords \"opt freq [func]/[bset] [scrf] [DFT-D] out=wfn\"\n"
        "    %preprocess   # 预处理命令，写入pre_comd\n"
        "        sevlo xtb\n"
        "        scripts qolvit -i [inputname].gjf\n"
        "    %process        # 后处理命令，写入comd\n"
        "        scripts fchk \n"
        "        echo pwd\n"
        "        pwd\n"
        "        mkdir -p ../CDFT\n"
        "        cp last_[inputname].xyz ../CDFT\n"
        "    %archive\n"
        "        strucid opt\n"
        "    %extrakeywords  # 额外关键词，将追加到坐标后\n"
        "N.wfn\n"
        "    end exkwd\n"
        "\n"
        "$N-1\n"
        "    %source opt\n"
        "    %preprocess         # 预处理命令，写入pre_comd\n"
        "        cat [inputname].gjf > origin\n"
        "    %keywords \"[func]/[bset] [scrf] [DFT-D] out=wfn\"\n"
        "    %process\n"
        "        scripts fchk\n"
        "    %mod                # 修改电荷/自旋     \n"
        "        spin add 1\n"
        "        charge add 1    # 失1电子，电荷+1\n"
        "    %archive\n"
        "        strucid opt\n"
        "    %extrakeywords\n"
        "N-1.wfn\n"
        "    end exkwd\n"
        "\n"
        "$N+1\n"
        "    %source opt\n"
        "    %keywords \"[func]/[bset] [scrf] [DFT-D] out=wfn\"\n"
        "    %process\n"
        "        scripts fchk\n"
        "    %mod\n"
        "        spin add 1\n"
        "        charge subtract 1\n"
        "    %archive\n"
        "        strucid opt\n"
        "    %extrakeywords\n"
        "N+1.wfn\n"
        "    end exkwd\n"
        "\n"
        "$CDFT\n"
        "    %source opt,N+1,N-1\n"
        "    %program script\n"
        "    %keywords \"/usr/bin/env orbisel\"\n"
        "    %preprocess\n"
        "        sevlo orbisel\n"
        "        cp ../opt/*.fchk ../opt/*.wfn ../N-1/*.wfn ../N+1/*.wfn .\n"
        "    %process\n"
        "        scripts plexfold\n"
        "        cp *.log *.txt cdft\n"
        "        mv cdft ../Results\n"
        "    %extrakeywords\n"
        "        wfn=opt_[originname].fchk\n"
        "        core=32\n"
        "        [cdft]\n"
        "        %process\n"
        "            ow\n"
        "            fukui\n"
        "        %command\n"
        "            mv f+.cub ${input}_f+.cub\n"
        "            mv OW_f+.cub ${input}_OW_f+.cub \n"
        "            mv f-.cub ${input}_f-.cub \n"
        "            mv OW_f-.cub ${input}_OW_f-.cub \n"
        "            mv DD.cub ${input}_DD.cub \n"
        "            mv OW_DD.cub ${input}_OW_DD.cub \n"
        "            lumisk -l *.log\n"
        "            cat << EOF > glim_panel.bat\n"
        "            \"D:\\QVRN\\VSscripts\\.conda\\python.exe\" \"D:\\ChemicalPrograms\\Glim_Panel\\quick_start.py\" -c glim-panel-config.json\n"
        "            EOF\n"
        "            mkdir -p cdft ../Results\n"
        "            mv *.cub glim-panel-config.json *.bat cdft\n"
        "        end\n"
        "    end exkwd\n"
        "\n"
        "$orcatest\n"
        "    %program orca   # orca任务，keywords按照orca风格书写\n"
        "    %source opt\n"
        "    %control\n"
        "        totcore 31\n"
        "        totmem 91000 \n"
        "    %keywords \"[func_orca] def2-svp tightSCF RIJCOSX def2/J [solvent_orca]\"\n"
        "    %extrakeywords\n"
        "%tddft\n"
        "  nroots      3\n"
        "  dosoc       true\n"
        "  printlevel  3\n"
        "end\n"
        "    end exkwd\n"
        "\n"
        "\n";
    return text;
}

// The leading 3 is the atom count and has to agree with the number of atom lines below it; the
// line after it takes the place of the comment line of an XYZ file. Like the task text, this is a
// static returned by reference. The test compares it as a whole, 163 bytes, so even column padding
// counts.
const std::string& sampleGeometryText() {
    // No line feed after the last atom line.
    static const std::string text =
        "3\n"
        "0 1\n"
        "O                 0.00000000 0.00000000 0.22039400\n"
        "H                 -0.00000000 0.75585400 -0.48157700\n"
        "H                 -0.00000000 -0.75585400 -0.48157700";
    return text;
}

// Makes the directory first, then writes both samples into it; the paths are relative, so
// everything lands under the current working directory. There are two ways to fail: a missing
// directory throws, while a failed write is only reported on std::cerr and the function still
// returns normally.
void createTestFiles() {
    namespace fs = std::filesystem;
    fs::path dir;
    Platform::toFsPath("test", dir);
    // A "test" that cannot become a directory is not handled here: the
    // exception reaches main, which reports it.
    std::error_code ec;
    // With an error code passed in, this call reports file system errors through ec instead of
    // throwing. Its return value is ignored because it is also false when the directory already
    // exists, which is fine on a second run; the is_directory check below decides instead.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        // If ec is still clear although there is no directory, the exception would carry a code
        // that means success. A fitting code is filled in for that case, while a real error from
        // the creation step is kept as it is.
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        throw fs::filesystem_error("无法创建测试文件夹", dir, ec);
    }
    // A file that could not be written is named, and then no success is claimed.
    auto write = [](const char* path, const std::string& text) {
        // The result is passed on so that the caller can combine both writes.
        if (PathUtils::writeStringToFile(path, text)) return true;
        std::cerr << "错误: 无法写入文件 " << path << std::endl;
        return false;
    };
    const bool taskWritten = write("test/test.kr", sampleTaskText());
    // Both writes run before their results are combined. Joining the calls themselves with &&
    // would skip the second one after a failure of the first: if test.kr fails, test.xyz is still
    // attempted, and each failed file gets its own message.
    const bool geometryWritten = write("test/test.xyz", sampleGeometryText());
    if (taskWritten && geometryWritten) std::cout << "已创建测试文件夹 test/" << std::endl;
}

}  // namespace krkit
