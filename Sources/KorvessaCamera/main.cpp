// korvessa-camera: publishes the studio's two virtual cameras until told to stop.

#include "KorvessaCamera/CameraService.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"

#include <pipewire/pipewire.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using namespace korvessa;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: korvessa-camera\n"
                      "Publishes \"Korvessa Virtual Camera\" and \"Korvessa Vertical Camera\" to PipeWire\n"
                      "(and to a v4l2loopback device when there is one) and takes the studio's\n"
                      "program pictures from the sink socket in the runtime folder.");
            return 0;
        }
        std::fprintf(stderr, "korvessa-camera: unknown argument %s\n", argv[i]);
        return 2;
    }
    SystemLog::setIdentity("korvessa-camera");

    // Every thread started from here on inherits the blocked signals; main waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const auto runtime = Paths::runtimeDir();
    if (runtime.empty()) {
        std::fprintf(stderr, "korvessa-camera: no private runtime folder\n");
        return 1;
    }
    // One service per user: the lock also makes removing a stale socket safe.
    auto lock = FileLock::tryLock(runtime / "korvessa-camera.lock");
    if (!lock) {
        std::fprintf(stderr, "korvessa-camera: already running\n");
        return 1;
    }

    pw_init(&argc, &argv);
    int status = 0;
    {
        CameraService service(CameraService::defaultOptions());
        if (auto started = service.start(); !started) {
            const std::string& error = started.error().detail;
            std::fprintf(stderr, "korvessa-camera: %s\n", error.c_str());
            SystemLog::error("extension: " + error);
            status = 1;
        } else {
            int received = 0;
            sigwait(&signals, &received);
            SystemLog::info("extension: stopping on signal " + std::to_string(received));
        }
    }
    pw_deinit();
    return status;
}
