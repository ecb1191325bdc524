#pragma once
// A private X server for one test: Xvfb picks a free display and names it on -displayfd. It
// ends with its object, or with this process if that dies first.

#include "Platform/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvessa::test {

class XvfbServer {
public:
    struct Options {
        int width = 1600, height = 1000;
        bool composite = true;   // false: the server runs without the Composite extension
        bool blackRoot = false;  // a black root window instead of the grey weave
    };
    XvfbServer() : XvfbServer(Options {}) {}
    explicit XvfbServer(const Options& options);
    ~XvfbServer();
    bool running() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    // Why it is not running.
    const std::string& error() const { return error_; }
    // Points Qt's application, made later in this process, at this server.
    void useForQt() const;

private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
    std::string error_;
};

// Registered by a widget test program that draws on a real X display: before the first test it
// starts a private Xvfb for the whole process and points Qt's application, made later, at it.
class OwnXServer : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

} // namespace korvessa::test
