#pragma once
// What the outputs need of the studio around them besides the program's providers, one small
// interface per concern: the program they record and stream, the settings fields they keep in
// step, and the shell. A concern the composition root does not fill keeps its stand-in (neutral
// answers, `available()` false) and is named in the launch's "not available" line.
// Main thread.

#include "Korvessa/Controllers/Provider.hpp"
#include "KorvessaCore/Recording/RecordBadge.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/PixelBuffer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// The program the outputs record and stream.
class OutputProgram : public ProgramProvider {
public:
    struct Format {
        int width = 1920, height = 1080, fps = 30;
    };
    // One on-air piece: its source and its frame size in output pixels.
    struct AirPiece {
        StageFill fill;
        double width = 0, height = 0;
    };
    virtual Format format() { return {}; }
    // An output started or stopped: what the program renders follows.
    virtual void updateDemand() {}
    // Something the program's picture shows changed (the away card): it is drawn again.
    virtual void wake() {}
    // The main compositor's NV12 copy of each frame for the recorders, streamer and replay.
    virtual void setCanvasRecording(bool /*on*/, int /*width*/, int /*height*/) {}
    // The badge both compositors draw on the operator's preview.
    virtual void setCanvasBadge(RecordBadge /*badge*/) {}
    // The rate note after the quality, codec or sound of the recording changed.
    virtual void refreshRecordRate() {}
    // The idle meters show the format again.
    virtual void showIdleInfo() {}
    virtual std::vector<AirPiece> onAirPieces() { return {}; }
    // A camera's newest picture, for the isolated recording.
    virtual PixelBuffer cameraPicture(const std::string& /*slotID*/) { return {}; }
};

// The settings window's output fields.
class OutputSettings : public ProgramProvider {
public:
    // Asks for a record folder, starting at `current`; none when cancelled.
    virtual std::optional<std::string> pickFolder(const std::string& /*current*/) { return std::nullopt; }
    // The folder label after the record folder changed.
    virtual void recordFolderChanged(const std::string& /*path*/) {}
    // The extra destination rows of a page, committed before they are added.
    virtual void commitExtraFields(bool /*vertical*/) {}
    // The vertical stream's server and key, committed before the vertical stream starts.
    virtual void commitDualFields() {}
    // A stream without a server or key shows where to type them instead of connecting.
    virtual void openStreamSettings() {}
    // The main stream's server and key as the stream page shows them; none while no page shows
    // them (the stored ones are used).
    virtual std::optional<std::string> streamServer() { return std::nullopt; }
    virtual std::optional<std::string> streamKey() { return std::nullopt; }
    // The main stream went live or ended: the page holds its server and key still meanwhile.
    virtual void streamLive(bool /*live*/) {}
};

// The studio shell around the outputs.
class OutputShell : public ProgramProvider {
public:
    // The save a quit waited for is done: the quit goes ahead.
    virtual void replyToQuit() {}
    virtual void refreshAudioMixerUI() {}
    // "Tink" for a mark, "Glass" for a saved replay.
    virtual void playSound(const char* /*name*/) {}
    // Told after the recordings window (when open) reloaded, with the file to select.
    virtual void recordingsReloaded(const std::optional<std::filesystem::path>& /*select*/) {}
};

struct OutputProviders {
    std::shared_ptr<OutputProgram> program = missingProvider<OutputProgram>();
    std::shared_ptr<OutputSettings> settings = missingProvider<OutputSettings>();
    std::shared_ptr<OutputShell> shell = missingProvider<OutputShell>();

    // "output-program", "output-settings", "output-shell" for the stand-ins.
    std::vector<std::string> missingConcerns() const {
        std::vector<std::string> names;
        if (!program->available()) names.push_back("output-program");
        if (!settings->available()) names.push_back("output-settings");
        if (!shell->available()) names.push_back("output-shell");
        return names;
    }
};

} // namespace korvessa
