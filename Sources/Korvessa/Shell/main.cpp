// Process entry of the studio.

#include "Korvessa/Shell/ProcessEntry.hpp"

int main(int argc, char** argv) { return korvessa::ProcessEntry::run(argc, argv); }
