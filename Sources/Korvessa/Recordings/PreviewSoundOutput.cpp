#include "Korvessa/Recordings/PreviewSoundOutput.hpp"

#include "Platform/PipeWire/PipeWireConnection.hpp"
#include "Platform/PipeWire/PipeWireStream.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace korvessa {

namespace {
bool studioOwn(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("korvessa") != std::string::npos;
}
} // namespace

std::string PreviewSoundOutput::hardwareSink(const std::vector<std::string>& sinks, const std::string& defaultSink) {
    if (!defaultSink.empty() && !studioOwn(defaultSink)) return defaultSink;
    for (const auto& sink : sinks)
        if (!sink.empty() && !studioOwn(sink)) return sink;
    return defaultSink;
}

namespace {

std::unique_ptr<PipeWireStream> playing(const PipeWireStream::Host& host, const char* nodeName, const char* description,
                                        const std::string& target, double bufferSeconds, double liveSeconds) {
    PipeWireStream::Options options;
    options.name = description;
    options.nodeName = nodeName;
    options.mediaRole = "Movie";
    options.target = target;
    options.properties = {{"application.name", "Korvessa"}};
    options.bufferSeconds = bufferSeconds;
    options.liveSeconds = liveSeconds;
    auto stream = PipeWireStream::play(host, options);
    if (!stream) return nullptr;
    return std::move(*stream);
}

} // namespace

std::unique_ptr<PreviewSoundOutput> PreviewSoundOutput::monitor(const char* nodeName, const char* description) {
    std::unique_ptr<PreviewSoundOutput> self(new PreviewSoundOutput());
    auto connection = PipeWireConnection::open("korvessa.saved.sound");
    if (!connection) return nullptr;
    self->connection_ = std::move(*connection);
    self->stream_ = playing(self->connection_->host(), nodeName, description, {}, 2, monitorSeconds);
    if (!self->stream_) return nullptr;
    return self;
}

std::unique_ptr<PreviewSoundOutput> PreviewSoundOutput::open(const char* nodeName, const char* description,
                                                             const std::string& target, double bufferSeconds) {
    std::unique_ptr<PreviewSoundOutput> self(new PreviewSoundOutput());
    auto connection = PipeWireConnection::open("korvessa.saved.sound");
    if (!connection) return nullptr;
    self->connection_ = std::move(*connection);
    self->stream_ = playing(self->connection_->host(), nodeName, description, target, bufferSeconds, 0);
    if (!self->stream_) return nullptr;
    return self;
}

PreviewSoundOutput::~PreviewSoundOutput() = default;

void PreviewSoundOutput::push(std::span<const float> interleaved) { stream_->push(interleaved); }

void PreviewSoundOutput::clear() { stream_->clear(); }

std::size_t PreviewSoundOutput::queuedFrames() const { return stream_->queuedFrames(); }

} // namespace korvessa
