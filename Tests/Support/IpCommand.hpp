#pragma once
// Runs `ip <arguments>` (the test network's namespaces, links and routes); the reason in `error`
// when it fails.

#include "Platform/ChildProcess.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace korvessa::test {

inline bool ip(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<std::string> command {"ip"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = ChildProcess::run(command, {}, std::chrono::seconds(30));
    if (result && result->status == 0) return true;
    error = "ip " + arguments.front() + " failed: " + (result ? result->err : std::string("could not run ip"));
    return false;
}

} // namespace korvessa::test
