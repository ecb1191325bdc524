#pragma once
// The sanitizers of an instrumented test tree (ASan with UBSan, or TSan) for the test programs
// and every process they start. A child writes its report into a folder of the test root, and
// the test program prints what it finds there and fails at its end: a report inside a helper
// (a studio under test, the camera service, PipeWire with our audio module) is not lost in a
// pipe nobody reads. In a plain tree all of this does nothing.

#include <cstddef>
#include <string>
#include <vector>

namespace korvessa::test {

// True in a tree built with a sanitizer.
bool sanitized();
// The heap's bytes in use, large blocks included: the sanitizer allocator's own count in an
// instrumented tree, whose blocks malloc's statistics never see.
std::size_t heapInUseBytes();
// Points the children this program starts at the report folder under the test root, with the
// same options and suppressions as this program. Called once the root exists.
void setUpChildSanitizers();
// Prints every report the children left and removes them; how many there were.
int takeChildSanitizerReports();
// The leak check, at the end of main rather than at exit: libraries that tear themselves down
// at exit (Mesa unloads its driver, OpenSSL drops its threads' state) would otherwise leave
// blocks nothing names. Ends the program with the report when it finds a leak.
void checkLeaksNow();
// In an instrumented tree, the session bus address of a process that must have no bus: a
// socket that is never there, so that a library asking for the bus fails at once instead of
// forking to start one (see setUpChildSanitizers). Empty in a plain tree, where no address is
// the way to say it.
std::string absentSessionBus();
// In an AddressSanitizer tree, where the test main maps memory through a hook of its own, a
// function it calls first at every mapping (a program that watches mappings cannot define
// mmap itself there); nothing in another tree.
void watchMappings(void (*watcher)());
// "LD_PRELOAD=..." for a program that is not instrumented but loads a module of ours that is
// (a PipeWire daemon with the virtual audio module); none in a plain tree.
std::vector<std::string> sanitizerPreload();

} // namespace korvessa::test
