#pragma once
// The studio's diagnostics trace. Every `say` line goes to the system log and to a trace file
// in the runtime folder that each launch starts empty, keeping the previous launch's beside it
// (a run that crashed stays there to be sent). A fatal signal writes its report, with a
// backtrace, into the studio's trace before the process ends. With the hidden setting
// "korvessa.trace.cpu" on, a once-a-second pulse also writes the process's CPU use, thread
// count, the counters and average timings of the last second, the notes and the busiest
// threads. Process-wide; any thread may report.

#include <filesystem>
#include <string_view>

namespace korvessa {

class ShowTrace {
public:
    static constexpr const char* settingsKey = "korvessa.trace.cpu";
    static constexpr const char* fileName = "korvessa-cpu.log";
    static constexpr const char* previousFileName = "korvessa-cpu.previous.log";

    ShowTrace() = delete;

    // Once, first thing at launch, on the main thread: recreates the file (the last one kept as
    // the previous), reports fatal signals into it and starts the pulse.
    static void boot();
    // The process's standard output and error go into the trace file from now on (for the
    // run script, whose terminal shows only its own lines); the file is made now and `boot`
    // keeps it. False when the file cannot be opened (the streams stay as they were).
    static bool takeOutput();

    static void say(std::string_view text);
    // Counters and timings cost one flag test while tracing is off.
    static void count(std::string_view name);
    static void addMs(std::string_view name, double ms);
    // The latest short state note under `name`; notes are never cleared.
    static void note(std::string_view name, std::string_view value);

    // The setting, read once on first use and fixed for the life of the process.
    static bool tracing();
    static std::filesystem::path fileURL();
    static std::filesystem::path previousFileURL();

    // Tests: forget everything (file, tables, flags, pulse), boot without the timer, and run
    // one pulse at will.
    static void resetForTesting();
    static void bootForTesting();
    static void pulseNowForTesting();
};

} // namespace korvessa
