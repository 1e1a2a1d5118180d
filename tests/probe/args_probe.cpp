// Writes the arguments it was started with, as a Windows program reads its
// command line, to args.txt in its working directory: "[arg]" each, UTF-8.
// The Wine tests use it as a user's script to see what a command line means.
#include <cstdio>
#include <string>

#include <windows.h>
#include <shellapi.h>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 1;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], n, nullptr, nullptr);
        out += "[" + arg + "]";
    }
    LocalFree(argv);
    std::FILE* f = std::fopen("args.txt", "wb");
    if (f == nullptr) return 1;
    std::fwrite(out.data(), 1, out.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}
