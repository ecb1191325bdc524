#pragma once
// A developer's look at what a compositor did, frame by frame: creating the file
// "korvessa-dump" in the runtime folder makes the first compositor that notices it record its
// next 40 frames into the runtime folder's "korvessa-frames": one line per frame in "log.txt",
// framed by the recent application events, and each web page picture the frames used as
// "web-NN.png". Other parts of the studio add time-stamped lines to the shared event log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/PixelBuffer.hpp"

namespace korvessa {

class DispatchQueue;

class FrameDiagnostics {
public:
    class EventLog {
    public:
        static constexpr std::size_t capacity = 400;
        // Appends "<media time %.3f> <text>"; safe from any thread.
        void add(const std::string& text);
        void add(const std::string& text, double now);
        // Every line, oldest first; the log is emptied.
        std::vector<std::string> take();
        std::size_t size() const;

    private:
        mutable std::mutex lock_;
        std::vector<std::string> items_;
    };

    static constexpr int framesPerDump = 40;
    static EventLog& events();
    static std::filesystem::path triggerPath();  // <runtime>/korvessa-dump
    static std::filesystem::path folder();       // <runtime>/korvessa-frames

    FrameDiagnostics();
    ~FrameDiagnostics();
    FrameDiagnostics(const FrameDiagnostics&) = delete;
    FrameDiagnostics& operator=(const FrameDiagnostics&) = delete;

    // Once per rendered frame on the render queue. `line` is called only while a dump runs;
    // `web` is the web page picture the frame used (BGRA), or none.
    void capture(const PixelBuffer& web, const std::function<std::string()>& line);
    void capture(const PixelBuffer& web, const std::function<std::string()>& line, double now);

    bool isRecording() const { return left_ > 0; }
    // Waits until every queued file write is done.
    void flush();

private:
    int left_ = 0;
    int index_ = 0;
    double lastCheck_ = -1;
    double started_ = 0;
    std::vector<std::string> lines_;
    std::unique_ptr<DispatchQueue> out_;
};

} // namespace korvessa
