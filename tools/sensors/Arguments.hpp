#pragma once
// The command line of kestrane-sensors, the same on Linux and Windows.
#include <cstdio>
#include <cstring>

#include "Printable.hpp"

namespace kestrane::sensorstool {

inline void Usage(FILE* to)
{
    std::fprintf(to, "Usage: kestrane-sensors [--watch]\n"
                     "Lists the accelerometers Kestrane's sensor library would read, in the order it tries them;\n"
                     "with --watch, prints the readings it hands out and the window's displacement until Ctrl+C.\n");
}

// Reads the arguments into `watch`; returns the exit status when the command is to end at once
// (0 after --help, 2 after an unknown argument), else -1.
inline int ParseArguments(int argc, char** argv, bool& watch)
{
    watch = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--watch") == 0) {
            watch = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
                   std::strcmp(argv[i], "/?") == 0) {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kestrane-sensors: unknown argument '%s'\n", sensorlib::Printable(argv[i]).c_str());
            Usage(stderr);
            return 2;
        }
    }
    return -1;
}

}  // namespace kestrane::sensorstool
