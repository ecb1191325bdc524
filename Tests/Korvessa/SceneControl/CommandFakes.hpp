#pragma once
// Providers the studio's commands act on, each writing what it was asked to do into one log and
// answering from fields a test sets.

#include "Korvessa/Controllers/CommandProviders.hpp"
#include "Korvessa/Controllers/ProgramProviders.hpp"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::test {

using CallLog = std::vector<std::string>;

struct StatusShell final : ProgramShell {
    explicit StatusShell(std::vector<std::string>& lines) : lines_(lines) {}
    void showStatus(const QString& text) override { lines_.push_back(text.toStdString()); }

private:
    std::vector<std::string>& lines_;
};

struct FakeOutputs final : ProgramOutputs {
    explicit FakeOutputs(CallLog& log) : log_(log) {}
    RecordPhase phase = RecordPhase::idle;
    bool live = false;
    bool prompterVisible = false;
    bool dual = false;
    RecordPhase recordPhase() override { return phase; }
    bool recording() override { return phase != RecordPhase::idle; }
    bool streaming() override { return live; }
    void beginRecording() override { log_.push_back("beginRecording"), phase = RecordPhase::recording; }
    void stopRecording() override { log_.push_back("stopRecording"), phase = RecordPhase::idle; }
    void beginPause() override { log_.push_back("beginPause"), phase = RecordPhase::paused; }
    void beginResume() override { log_.push_back("beginResume"), phase = RecordPhase::recording; }
    void beginStream() override { log_.push_back("beginStream"), live = true; }
    void stopStream() override { log_.push_back("stopStream"), live = false; }
    void saveReplay() override { log_.push_back("replay"); }
    void addRecordMark() override { log_.push_back("mark"); }
    void toggleAway() override { log_.push_back("away"); }
    void toggleTeleprompter() override { log_.push_back("prompter"); }
    bool teleprompterVisible() override { return prompterVisible; }
    void teleprompterPlayPause() override { log_.push_back("scroll"); }
    bool dualEnabled() override { return dual; }

private:
    CallLog& log_;
};

struct FakeSlides final : CommandSlides {
    explicit FakeSlides(CallLog& log) : log_(log) {}
    void move(int delta) override { log_.push_back("slide" + std::to_string(delta)); }

private:
    CallLog& log_;
};

struct FakeMixer final : CommandMixer {
    std::map<std::string, AudioBusControl> buses;
    std::vector<KorvessaAudioBus> withSource;
    AudioBusControl control(KorvessaAudioBus bus) override {
        const auto found = buses.find(std::string(bus.rawValue()));
        return found == buses.end() ? AudioBusControl {} : found->second;
    }
    void set(KorvessaAudioBus bus, std::optional<bool> muted, std::optional<float> volume) override {
        auto& c = buses[std::string(bus.rawValue())];
        if (muted) c.muted = *muted;
        if (volume) c.volume = *volume;
    }
    std::vector<KorvessaAudioBus> sourceBuses() override { return withSource; }
};

struct FakeGuests final : ProgramGuests {
    explicit FakeGuests(CallLog& log) : log_(log) {}
    std::vector<Member> members_ {{"guest2", "Ada", true, false, {}, {}}};
    std::vector<std::string> live;
    std::vector<Member> roster() override { return members_; }
    bool roomOpen() override { return true; }
    std::vector<std::string> liveSlots() override { return live; }
    void setRoomOpen(bool open) override { log_.push_back(open ? "room open" : "room closed"); }
    void setMuted(const std::string& slot, bool muted) override { log_.push_back(slot + (muted ? " muted" : " unmuted")); }
    void setMicOff(const std::string& slot, bool off) override { log_.push_back(slot + (off ? " mic off" : " mic on")); }
    void setSpeakersOff(const std::string& slot, bool off) override { log_.push_back(slot + (off ? " spk off" : " spk on")); }

private:
    CallLog& log_;
};

struct FakePads final : CommandPads {
    explicit FakePads(CallLog& log) : log_(log) {}
    std::vector<Pad> pads() override { return {{"p1", "Horn", "FF0000", "oneShot"}, {"p2", "Drum", "00FF00", "hold"}}; }
    void trigger(const std::string& id, double) override { log_.push_back("play " + id); }
    void stop(const std::string& id) override { log_.push_back("stop " + id); }
    void stopAll() override { log_.push_back("stop all"); }

private:
    CallLog& log_;
};

struct FakeWindow final : CommandWindow {
    explicit FakeWindow(CallLog& log) : log_(log) {}
    void bringToFront() override { log_.push_back("front"); }
    void minimize() override { log_.push_back("minimize"); }

private:
    CallLog& log_;
};

struct FakeCaptions final : ProgramCaptions {
    explicit FakeCaptions(CallLog& log) : log_(log) {}
    void toggle() override { log_.push_back("captions"); }

private:
    CallLog& log_;
};

struct FakePreviews final : CommandPreviews {
    std::function<std::optional<SourcePicture>(const StageFill&)> take;
    std::optional<SourcePicture> picture(const StageFill& fill) override { return take ? take(fill) : std::nullopt; }
};

} // namespace korvessa::test
