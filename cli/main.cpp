#include "cli/tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    int code = morvex::cli::run(args, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "morvex-grp: standard output: write error\n";
        return morvex::cli::exitcode::Fatal;
    }
    return code;
}
