// Prints the console's code pages and output mode: the Wine console tests run
// it before and after krdesk.exe in one console to see that krdesk gives the
// console back as it found it.
#include <cstdio>

#include <windows.h>

int main() {
    DWORD outMode = 0, inMode = 0;
    GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &outMode);
    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &inMode);
    std::printf("probe:cp=%u/%u,modes=%lx/%lx\n", GetConsoleOutputCP(), GetConsoleCP(),
                static_cast<unsigned long>(outMode), static_cast<unsigned long>(inMode));
    return 0;
}
