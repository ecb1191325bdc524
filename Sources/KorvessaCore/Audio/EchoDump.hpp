#pragma once
// A raw dump of the echo canceller's inputs for diagnosis: reference and microphone blocks
// with their times, for the first 40 seconds after the first record. Private to the user:
// it lives in the runtime folder with mode 0600. The audio threads only stamp and copy a
// block; the file is written on a queue of its own, never under the canceller's locks.

#include "Platform/DispatchQueue.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace korvessa {

class EchoDump {
public:
    enum Kind : std::uint8_t { reference = 0, microphone = 1 };
    static constexpr const char* settingsKey = "korvessa.echo.dump";
    static constexpr const char* fileName = "echo-dump.bin";

    // The process-wide dump, switched by the setting read once at first use.
    static EchoDump& shared();

    using Uptime = std::int64_t (*)();  // nanoseconds
    EchoDump(bool on, std::filesystem::path file, Uptime uptime = nullptr);
    ~EchoDump();

    bool isOn() const { return on_; }
    void write(Kind kind, std::span<const float> samples);
    // Waits until every block handed over so far is in the file.
    void flush();

private:
    void append(const std::string& record);  // writer queue only

    bool on_;
    std::filesystem::path file_;
    Uptime uptime_;
    std::mutex lock_;  // the 40-second window; held for a few instructions
    std::int64_t firstAt_ = -1;
    bool finished_ = false;
    // Writer queue only.
    bool opened_ = false;
    bool failed_ = false;
    UniqueFd fd_;
    std::unique_ptr<DispatchQueue> writer_;  // only while the dump is on
};

} // namespace korvessa
