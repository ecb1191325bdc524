#pragma once
// Watches whether other programs use the virtual microphone or the virtual speaker.

#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <memory>

namespace korvessa {

class PipeWireSession;

class VirtualAudioActivity {
public:
    explicit VirtualAudioActivity(std::shared_ptr<PipeWireSession> session);
    ~VirtualAudioActivity();

    Signal<> onChange;  // main thread
    bool micInUse = false;
    bool speakerInUse = false;

    void start();    // main thread
    void refresh();  // main thread

private:
    std::shared_ptr<PipeWireSession> session_;
    std::shared_ptr<void> listener_;
    bool started_ = false;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
