#pragma once
// The sound of the recordings window's preview: a PipeWire playback stream to the default
// output (48 kHz stereo float) fed from a short queue. Without a PipeWire daemon there is no
// output and the preview plays silently.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

struct pw_thread_loop;
struct pw_stream;

namespace korvessa {

class PreviewSoundOutput {
public:
    static std::unique_ptr<PreviewSoundOutput> open();
    ~PreviewSoundOutput();
    PreviewSoundOutput(const PreviewSoundOutput&) = delete;
    PreviewSoundOutput& operator=(const PreviewSoundOutput&) = delete;

    void push(std::span<const float> interleaved);
    void clear();
    std::size_t queuedFrames() const;

    struct Hooks;

private:
    PreviewSoundOutput() = default;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    mutable std::mutex mutex_;
    std::deque<float> queue_;
};

} // namespace korvessa
