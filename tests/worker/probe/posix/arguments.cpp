// The probe's arguments on POSIX: argv is UTF-8 already.
#include <string>
#include <vector>

std::vector<std::string> probeArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
