// Windows entry: the wide command line, split by the Windows rules.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "krx.h"
#include "krx_platform.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < argc; ++i) args.push_back(krx::from_path(std::filesystem::path(std::wstring(argv[i]))));
    return krx::krx_main(args);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // With argc at 0 the loop in wmain never touches the null argv.
    if (!argv) argc = 0;
    const int status = wmain(argc, argv);
    // The array and its strings are one block, so a single LocalFree releases both.
    if (argv) LocalFree(argv);
    return status;
}
