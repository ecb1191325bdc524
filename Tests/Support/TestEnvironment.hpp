#pragma once
// Every test process runs with its own XDG folders under one temporary root, so tests never
// touch the user's settings and never see each other's files.

#include <filesystem>
#include <string>

namespace korvessa::test {

// The temporary root of this test process (removed at exit).
const std::filesystem::path& testRoot();
// A private temporary root with its own home and XDG folders (test mains make it; a benchmark
// that uses the test fixtures makes it itself).
void setUpTestRoot();
void tearDownTestRoot();
// A fresh empty folder under the root.
std::filesystem::path makeTempDir(const std::string& prefix);
// A path under the build tree or source tree (from the environment CTest sets).
std::filesystem::path binaryDir();
std::filesystem::path sourceDir();
// True when the program is on PATH.
bool haveProgram(const std::string& name);

} // namespace korvessa::test
