#pragma once
// The worker's side of its channels: the request it was given, where its result goes, and the
// loop that serves the reader's requests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa::dicomreader {

// The whole request from its memory file; none when it cannot be read.
std::optional<std::string> readWorkerRequest(int fd);

class WorkerSink {
public:
    WorkerSink(int descriptionFd, int payloadFd);
    bool writeDescription(const std::string& bytes);
    bool writePayload(const void* data, std::size_t size);
    // Room for a payload of `size` bytes, zero-filled, written in place (so a decoder can fill
    // it without a copy); null when it cannot be had.
    uint8_t* mapPayload(std::size_t size);
    // Marks the result complete; only a finished result reaches the reader.
    bool finish();

private:
    int descriptionFd_;
    int payloadFd_;
    uint64_t descriptionSize_ = 0;
};

using WorkerTask = std::function<bool(std::string_view task, std::string_view request, WorkerSink& sink)>;

// Serves the reader's requests on the control socket, each in a child of its own, until the
// reader closes its end; returns the exit status for the worker. Call it while the process
// has a single thread.
int serveWorkerRequests(const WorkerTask& task);

// The worker's output goes nowhere: why a task failed goes to the system log. Call
// currentFailure() inside a catch block for what the exception in flight says.
void logWorkerFailure(std::string_view where, std::string_view reason);
std::string currentFailure();

} // namespace korvessa::dicomreader
