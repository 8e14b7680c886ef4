// children.h - other processes of the benchmarks: this same program started
// again in one of its child modes, held at a start gate so that all of them
// begin together.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

// The running program's path (/proc/self/exe).
std::string selfPath();

// Starts program with args (no shell); -1 on failure.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::string& output = "");
// The exit status (0..255, 128 + signal) or -1.
int waitChild(int pid);
// Runs and waits; the exit status.
int run(const std::string& program, const std::vector<std::string>& args, const std::string& output = "");

// A start gate: children wait until the file exists.
void waitForGate(const std::string& gate);
void openGate(const std::string& gate);

// Runs body(t) for t = 0..threads-1 on as many threads, released together;
// answers the seconds from the release to the last one's end.
double onThreads(int threads, const std::function<void(int)>& body);

// CLOCK_MONOTONIC in seconds, the same clock in every process.
double monotonicSeconds();

// Peak and current resident size of this process in KiB (VmHWM, VmRSS).
long peakResidentKiB();
long residentKiB();

bool writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);

}  // namespace bench
