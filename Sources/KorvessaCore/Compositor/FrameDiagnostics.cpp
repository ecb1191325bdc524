#include "KorvessaCore/Compositor/FrameDiagnostics.hpp"

#include <cstdio>
#include <system_error>

#include <QImage>

#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"

namespace korvessa {

namespace {

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

void FrameDiagnostics::EventLog::add(const std::string& text) { add(text, HostClock::nowSeconds()); }

void FrameDiagnostics::EventLog::add(const std::string& text, double now) {
    std::string line = formatted("%.3f ", now) + text;
    std::lock_guard guard(lock_);
    if (items_.size() >= capacity) items_.erase(items_.begin());
    items_.push_back(std::move(line));
}

std::vector<std::string> FrameDiagnostics::EventLog::take() {
    std::lock_guard guard(lock_);
    return std::exchange(items_, {});
}

std::size_t FrameDiagnostics::EventLog::size() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

FrameDiagnostics::EventLog& FrameDiagnostics::events() {
    static EventLog* log = new EventLog();  // shared by every thread for the whole process
    return *log;
}

std::filesystem::path FrameDiagnostics::triggerPath() {
    const auto runtime = Paths::runtimeDir();
    return runtime.empty() ? std::filesystem::path() : runtime / "korvessa-dump";
}

std::filesystem::path FrameDiagnostics::folder() {
    const auto runtime = Paths::runtimeDir();
    return runtime.empty() ? std::filesystem::path() : runtime / "korvessa-frames";
}

FrameDiagnostics::FrameDiagnostics() : out_(std::make_unique<DispatchQueue>("korvessa.diag", QoS::utility)) {}

FrameDiagnostics::~FrameDiagnostics() { flush(); }

void FrameDiagnostics::flush() {
    out_->sync([] {});
}

void FrameDiagnostics::capture(const PixelBuffer& web, const std::function<std::string()>& line) {
    capture(web, line, HostClock::nowSeconds());
}

void FrameDiagnostics::capture(const PixelBuffer& web, const std::function<std::string()>& line, double now) {
    namespace fs = std::filesystem;
    if (left_ == 0) {
        if (lastCheck_ >= 0 && !(now - lastCheck_ > 0.5)) return;
        lastCheck_ = now;
        const fs::path trigger = triggerPath();
        std::error_code error;
        if (trigger.empty() || !fs::exists(fs::symlink_status(trigger, error))) return;
        const fs::path dir = folder();
        fs::remove(trigger, error);
        fs::remove_all(dir, error);
        Paths::ensureDirectory(dir);
        left_ = framesPerDump;
        index_ = 0;
        started_ = now;
        lines_ = {"events before dump:"};
        for (auto& event : events().take()) lines_.push_back(std::move(event));
        lines_.push_back("frames:");
    }
    const int id = index_++;
    left_ -= 1;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%02d t=%.3f ", id, now - started_);
    lines_.push_back(prefix + (line ? line() : std::string()));

    if (web && web.format() == PixelFormat::bgra) {
        // Only the copy happens here; encoding and writing are off the render path.
        const auto plane = web.plane(0);
        QByteArray bytes(reinterpret_cast<const char*>(plane.data()), static_cast<qsizetype>(plane.size()));
        const int width = web.width(), height = web.height();
        const auto bytesPerRow = static_cast<qsizetype>(web.bytesPerRow(0));
        char name[32];
        std::snprintf(name, sizeof name, "web-%02d.png", id);
        const fs::path file = folder() / name;
        out_->async([bytes = std::move(bytes), width, height, bytesPerRow, file] {
            // BGRA with the alpha byte ignored.
            const QImage picture(reinterpret_cast<const uchar*>(bytes.constData()), width, height, bytesPerRow,
                                 QImage::Format_RGB32);
            picture.save(QString::fromStdString(file.string()), "PNG");
        });
    }
    if (left_ == 0) {
        lines_.push_back("events during dump:");
        for (auto& event : events().take()) lines_.push_back(std::move(event));
        std::string text;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (i) text += '\n';
            text += lines_[i];
        }
        lines_.clear();
        out_->async([text = std::move(text), file = folder() / "log.txt"] { Paths::writeFileAtomically(file, text); });
    }
}

} // namespace korvessa
