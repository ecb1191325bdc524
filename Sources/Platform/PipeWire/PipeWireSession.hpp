#pragma once
// One connection to the user's PipeWire daemon on its own thread loop: the audio nodes and
// ports the daemon knows, the default devices, links made on request and format queries.
// Events arrive on the loop thread; readers get copies under a short lock. Streams made on it
// (PipeWireStream) take host().

#include "Platform/Expected.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_proxy;

namespace korvessa {

struct PwNodeInfo {
    std::uint32_t id = 0;
    std::string name;         // node.name: the device's unique identifier
    std::string description;  // node.description (or nick, or name)
    std::string mediaClass;
    std::string deviceApi;    // device.api: alsa, bluez5, v4l2…
    std::string formFactor;   // device.form-factor: internal, headphone, headset…
    std::string bus;          // device.bus: pci, usb, bluetooth…
    std::string profileName;  // active port or profile hints (api.alsa.path, device.profile.name)
    int channels = 0;
    int processId = 0;        // application.process.id, else its client's process
    std::uint32_t clientId = 0;  // client.id: the connection that made the node
    std::string binary;       // application.process.binary
    std::string appId;        // application.id
    std::string clientApi;    // client.api: "pipewire-pulse" for a PulseAudio client's stream
    bool isVirtual = false;   // node.virtual, or a node without a device behind it
    bool hasDevice = false;   // device.id present
    bool running = false;     // the node runs IO
    bool isSource() const { return mediaClass.rfind("Audio/Source", 0) == 0; }
    bool isSink() const { return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex"; }
    bool isOutputStream() const { return mediaClass == "Stream/Output/Audio"; }
    // A sink that plays into the room (loudspeakers), whose sound the microphone hears: no
    // headphones, headset, Bluetooth, virtual or null output.
    bool isOpenSpeaker() const;
};

struct PwPortInfo {
    std::uint32_t id = 0;
    std::uint32_t nodeId = 0;
    bool output = false;
    bool monitor = false;
    std::string channel;  // FL, FR, MONO…
};

class PipeWireSession : public std::enable_shared_from_this<PipeWireSession> {
public:
    // Connects to the daemon of this user (PIPEWIRE_RUNTIME_DIR / XDG_RUNTIME_DIR). The error
    // when there is no daemon.
    static Expected<std::shared_ptr<PipeWireSession>> connect();
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // For objects made on this connection: hold the lock while calling into PipeWire.
    pw_thread_loop* loop() const { return loop_; }
    pw_core* core() const { return core_; }
    PipeWireStream::Host host() const { return {core_, loop_}; }
    pw_context* context() const { return context_; }
    class Locked {
    public:
        explicit Locked(const PipeWireSession& session);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
    private:
        pw_thread_loop* loop_;
    };

    // Waits until the daemon has answered everything asked so far.
    bool roundTrip(int timeoutMs = 2000);

    std::vector<PwNodeInfo> nodes() const;
    std::optional<PwNodeInfo> node(std::uint32_t id) const;
    std::optional<PwNodeInfo> nodeNamed(const std::string& name) const;
    std::vector<PwPortInfo> ports(std::uint32_t nodeId) const;
    std::string defaultSinkName() const;
    std::string defaultSourceName() const;
    // The device the user chose as default (the configured one), else the one in use.
    std::string chosenDefaultName(bool sink) const;
    // Makes `name` the chosen default sink or source in the "default" metadata, as a settings
    // panel does; false when the daemon has no such metadata.
    bool setChosenDefault(bool sink, const std::string& name);

    // The audio rates a node offers in its formats, each as (min, max); a fixed rate has
    // min == max. Empty when the node offers none or does not answer.
    std::vector<std::pair<double, double>> offeredRates(std::uint32_t nodeId, int timeoutMs = 1000);

    // A link from an output port to an input port; releasing the handle removes it.
    class Link;
    std::shared_ptr<Link> link(std::uint32_t outNode, std::uint32_t outPort, std::uint32_t inNode, std::uint32_t inPort);

    enum class Change { nodes, ports, defaults, state };
    // Called on the loop thread after each change; the token removes it when released.
    using Listener = std::function<void(Change)>;
    [[nodiscard]] std::shared_ptr<void> addListener(Listener listener);

    struct Impl;  // the loop-thread side; internal

private:
    PipeWireSession();
    void notify(Change change);

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::unique_ptr<Impl> impl_;
};

class PipeWireSession::Link {
public:
    Link(std::weak_ptr<PipeWireSession> session, pw_proxy* proxy) : session_(std::move(session)), proxy_(proxy) {}
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
private:
    std::weak_ptr<PipeWireSession> session_;
    pw_proxy* proxy_;
};

} // namespace korvessa
