#include "cli/tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    int code = morvex::cli::run(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "morvex-grp: standard output: write error\n";
        return morvex::cli::exitcode::Fatal;
    }
    return code;
}
