#pragma once
// Reads the host's microphone through the system's own echo cancellation: PipeWire's
// echo-cancel module, loaded into our connection, takes the microphone and what plays to the
// built-in loudspeakers and hands us the cleaned voice (mono float). Used only when the
// operator allows it and the route suits it.

#include "Platform/Expected.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct pw_context;
struct pw_impl_module;
struct pw_thread_loop;
struct spa_hook;

namespace korvessa {

class PipeWireSession;
struct PwNodeInfo;

class HostVoiceIO final : private PipeWireStream::Receiver {
public:
    static constexpr const char* enabledKey = "korvessa.mic.systemEcho";
    static bool enabled();
    static std::string lastReason();

    // The route test: the built-in microphone as the system's input, the built-in output
    // playing through loudspeakers.
    static bool canUse(const PipeWireSession& session, std::uint32_t mic);
    // The same over plain values (a missing sink is none); the error says what the route lacks.
    static Expected<void> canUse(bool enabled, const PwNodeInfo* mic, const std::string& defaultSource,
                                 const PwNodeInfo* defaultSink);

    struct Format {
        double rate = 0;
        std::uint32_t channels = 1;
    };
    // Called on PipeWire's data thread: it may only copy, without a lock or an allocation.
    using Input = std::function<void(std::span<const float> mono, Format format)>;

    HostVoiceIO(std::shared_ptr<PipeWireSession> session, std::string micName, Input onInput);
    ~HostVoiceIO() override;
    HostVoiceIO(const HostVoiceIO&) = delete;
    HostVoiceIO& operator=(const HostVoiceIO&) = delete;

    bool start();
    Format format() const { return format_; }
    const std::string& failure() const { return failure_; }

private:
    bool fail(const std::string& reason);
    // Stops the stream, then unloads the module unless it already went (the module ends itself
    // when its daemon connection or input goes), then its context.
    void release();
    static void moduleGone(void* data);
    void received(std::span<const float> samples, std::uint32_t frames, PipeWireStream::Format format) noexcept override;

    std::shared_ptr<PipeWireSession> session_;
    std::string micName_;
    Input onInput_;
    pw_thread_loop* unitLoop_ = nullptr;
    pw_context* unitContext_ = nullptr;
    pw_impl_module* module_ = nullptr;  // under unitLoop_'s lock
    std::unique_ptr<spa_hook> moduleHook_;
    std::unique_ptr<PipeWireStream> stream_;
    Format format_;
    std::string failure_;
};

} // namespace korvessa
