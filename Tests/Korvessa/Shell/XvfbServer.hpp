#pragma once
// A private X server for one test: Xvfb picks a free display and names it on -displayfd.

#include "Platform/ChildProcess.hpp"

#include <memory>
#include <string>

namespace korvessa::test {

class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
};

} // namespace korvessa::test
