#include "KorvessaCore/Audio/EchoDump.hpp"

#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstring>

#include <unistd.h>

namespace korvessa {

EchoDump& EchoDump::shared() {
    static EchoDump dump(UserDefaults::standard().boolValue(settingsKey, false), Paths::runtimeFilePath(fileName));
    return dump;
}

EchoDump::EchoDump(bool on, std::filesystem::path file, Uptime uptime)
    : on_(on), file_(std::move(file)), uptime_(uptime) {
    if (on_) writer_ = std::make_unique<DispatchQueue>("korvessa.echo.dump", QoS::utility);
}

EchoDump::~EchoDump() { flush(); }

void EchoDump::flush() {
    if (writer_) writer_->sync([] {});
}

void EchoDump::write(Kind kind, std::span<const float> samples) {
    if (!on_ || samples.empty()) return;
    const std::int64_t now = uptime_ ? uptime_() : HostClock::nowNanos();
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        if (firstAt_ < 0) firstAt_ = now;
        if (now - firstAt_ > 40'000'000'000) {
            finished_ = true;
            return;
        }
    }
    // kind (1 byte), time in ns (8), count (4), then the floats; little-endian like the host.
    std::string record(13 + samples.size() * sizeof(float), '\0');
    const auto time = static_cast<std::uint64_t>(now);
    const auto count = static_cast<std::uint32_t>(samples.size());
    record[0] = static_cast<char>(kind);
    std::memcpy(record.data() + 1, &time, 8);
    std::memcpy(record.data() + 9, &count, 4);
    std::memcpy(record.data() + 13, samples.data(), samples.size() * sizeof(float));
    writer_->async([this, record = std::move(record)] { append(record); });
}

void EchoDump::append(const std::string& record) {
    if (!opened_) {
        opened_ = true;
        if (!file_.empty()) fd_ = Paths::openPrivateFile(file_, O_WRONLY | O_CREAT | O_TRUNC);
    }
    if (!fd_ || failed_) return;
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd_.get(), record.data() + done, record.size() - done);
        if (n <= 0) {
            failed_ = true;  // a full disk ends the dump, never the sound
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace korvessa
