#pragma once
// Plays the return mix on the default output: a PipeWire playback stream in planar stereo
// float at 48 kHz whose data thread renders straight from the jitter buffer into the
// stream's two channel buffers (no allocation, no blocking lock there).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_stream;

namespace korvessa {

class ReturnPlayback;

class ReturnSoundOutput {
public:
    static constexpr const char* nodeName = "korvessa.guest.return";

    // None with `error` set when PipeWire cannot be reached or the stream cannot be made.
    static std::unique_ptr<ReturnSoundOutput> open(ReturnPlayback& playback, std::string* error = nullptr);
    ~ReturnSoundOutput();
    ReturnSoundOutput(const ReturnSoundOutput&) = delete;
    ReturnSoundOutput& operator=(const ReturnSoundOutput&) = delete;

    bool streaming() const { return streaming_.load(); }
    std::uint32_t nodeId() const { return nodeId_.load(); }

    struct Hooks;

private:
    explicit ReturnSoundOutput(ReturnPlayback& playback);
    ReturnPlayback& playback_;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    std::atomic<bool> streaming_ {false};
    std::atomic<std::uint32_t> nodeId_ {0};
};

} // namespace korvessa
