#pragma once
// An outside WebRTC guest (python3-aiortc, Tests/Support/outside_guest.py) in a room of a
// private Janus: it publishes H.264 pictures and a tone as the guest app does, follows its
// return display, and passes its own datagrams through the trouble that trouble() sets
// ("loss PERCENT DELAY_MS JITTER_MS [media]"). What it received and sent, second by second, is
// read back with seconds().

#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace korvessa::test {

class OutsideGuest {
public:
    struct Options {
        double toneHz = 440;
        // Every two seconds a white picture and the tone together for 0.2 s, dark and silent
        // between: marks to line the picture and the sound up by.
        bool marks = false;
    };
    struct Second {
        long second = 0;       // on the steady clock (CLOCK_MONOTONIC), whole seconds
        int audioPackets = 0;  // distinct return-mix packets that arrived in it, 20 ms each
        // RTP timestamp steps of the return mix from each packet to the next in sequence
        std::vector<long> audioSteps;
        int wishKbps = 0;      // the bitrate of the return display's quality wish
        int bitrate = 0;       // the encoder's bitrate then (bit/s)
        int keyFrames = 0;     // key frames made on request so far
    };

    static bool available() {
        return test::haveProgram("python3") && std::system("/usr/bin/python3 -c 'import aiortc, websockets' 2>/dev/null") == 0;
    }
    // `room`: a join answer ("janus_ws", "room", and "pin" when the room has one).
    static std::unique_ptr<OutsideGuest> start(const nlohmann::json& room, const std::string& name, const std::string& tag,
                                               Options options) {
        std::unique_ptr<OutsideGuest> guest(new OutsideGuest);
        guest->folder_ = test::makeTempDir("outside-guest");
        std::ofstream(guest->folder_ / "room.json") << room.dump();
        guest->trouble("loss 0 0 0");
        ChildProcess::Options spawn;
        spawn.arguments = {"/usr/bin/python3",
                           (test::sourceDir() / "Tests/Support/outside_guest.py").string(),
                           (guest->folder_ / "room.json").string(),
                           name,
                           tag,
                           (guest->folder_ / "control").string(),
                           (guest->folder_ / "stats").string(),
                           std::to_string(options.toneHz)};
        if (options.marks)
            spawn.arguments.push_back("marks");
        spawn.pipeStdout = false;
        spawn.pipeStderr = false;
        auto started = ChildProcess::spawn(spawn);
        if (!started)
            return nullptr;
        guest->process_ = std::move(*started);
        return guest;
    }
    static std::unique_ptr<OutsideGuest> start(const nlohmann::json& room, const std::string& name, const std::string& tag) {
        return start(room, name, tag, Options{});
    }
    ~OutsideGuest() {
        if (!process_)
            return;
        process_->signal(SIGTERM);
        process_->waitFor(std::chrono::seconds(5));
    }
    OutsideGuest(const OutsideGuest&) = delete;
    OutsideGuest& operator=(const OutsideGuest&) = delete;

    void trouble(const std::string& line) const { std::ofstream(folder_ / "control") << line << "\n"; }
    std::vector<Second> seconds() const {
        std::vector<Second> out;
        std::ifstream stats(folder_ / "stats");
        for (std::string line; std::getline(stats, line);) {
            const auto entry = nlohmann::json::parse(line, nullptr, false);
            if (entry.is_object())
                out.push_back({entry.value("second", 0L), entry.value("audio_packets", 0),
                               entry.value("audio_steps", std::vector<long>{}), entry.value("kbps", 0),
                               entry.value("bitrate", 0), entry.value("key_frames", 0)});
        }
        return out;
    }

private:
    OutsideGuest() = default;
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace korvessa::test
