// A stand-in worker for the launcher's tests: it serves requests the way the real worker does
// but ends each one in whatever way the task names, as a GDCM parse of a hostile file might.

#include "DicomReader/WorkerSink.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace korvessa::dicomreader;

namespace {

bool runTask(std::string_view task, std::string_view request, WorkerSink& sink)
{
    if (task == "echo") {
        // The request back, and three MiB of known bytes.
        std::vector<uint8_t> pixels(3 * 1024 * 1024);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7);
        return sink.writeDescription(std::string(request)) && sink.writePayload(pixels.data(), pixels.size());
    }
    if (task == "pid") // the serving process, so a test can tell it was started again
        return sink.writeDescription(std::to_string(::getppid()));
    if (task == "unfinished") {
        sink.writeDescription("half");
        return false;
    }
    if (task == "exit0") {
        sink.writeDescription("no trailer"); // like a program that is no worker at all
        std::_Exit(0);
    }
    if (task == "throw")
        throw std::runtime_error("in the worker");
    if (task == "abort")
        std::abort(); // what an assertion inside GDCM does
    if (task == "segv") {
        // Ended by the signal as in any build: a sanitizer's handler would report and exit instead.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (task == "sleep")
        std::this_thread::sleep_for(std::chrono::seconds(30));
    return false;
}

} // namespace

int main()
{
    return serveWorkerRequests(runTask);
}
