#pragma once
// A connection of its own to the user's PipeWire daemon, on a thread loop of its own: for a
// stream that needs nothing of a session (no node list, no defaults). Streams made on it go
// before it does.

#include "Platform/Expected.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <memory>
#include <string>

struct pw_context;

namespace korvessa {

class PipeWireConnection {
public:
    // `threadName`: the loop thread's name. The error without a daemon.
    static Expected<std::unique_ptr<PipeWireConnection>> open(const char* threadName);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    PipeWireStream::Host host() const { return {core_, loop_}; }

private:
    PipeWireConnection() = default;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
};

} // namespace korvessa
