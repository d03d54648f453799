#include <iostream>

#include "longrun/LongRun.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return runLongRun(argc, argv, std::cout, std::cerr);
}
