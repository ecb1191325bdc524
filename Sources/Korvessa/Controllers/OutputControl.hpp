#pragma once
// The program's outputs as the operator drives them: the recording session (countdown, start,
// pause, resume, stop and save) with its vertical and isolated companions, the live stream with
// its extra destinations and vertical stream, the bitrates, sound hand-off and meters they
// share, and the show tools beside them (replay buffer, chapter marks, away screen,
// teleprompter). Main thread, except `recordFrame` (frame completion) and the program sound
// handler (the audio desk's mix thread). The composition root owns it, keeps the state flags it
// works on, and installs the providers of the parts of the studio it does not own before the
// program starts.

#include "Korvessa/Controllers/OutputFlags.hpp"
#include "Korvessa/Controllers/OutputPace.hpp"
#include "Korvessa/Controllers/OutputProviders.hpp"
#include "Korvessa/Controllers/TransportView.hpp"
#include "KorvessaCore/Recording/IsolatedRecording.hpp"
#include "KorvessaCore/Recording/RecordBadge.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/PixelBuffer.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QString>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;
class QWidget;

namespace korvessa {

struct StatusText;

class AudioDesk;
class DualProgram;
class RecordCountdown;
class RecordingsDesk;
class ReplayBuffer;
class ShowCompositor;
class ShowRecorder;
class ShowStreamer;
struct ProgramGuest;
struct ProgramProviders;
class SystemInhibitor;
struct ShowRecordResult;

namespace AwayScreen {
class Switch;
}

class OutputControl : public std::enable_shared_from_this<OutputControl> {
public:
    using Format = OutputProgram::Format;
    using AirPiece = OutputProgram::AirPiece;
    using GuestView = ProgramGuest;

    // `clock` is the time a recording takes its name from; none: the system's (tests fix it).
    static std::shared_ptr<OutputControl> make(OutputFlags flags, ShowRecorder& recorder, ShowStreamer& streamer,
                                               RecordCountdown& countdown, std::shared_ptr<AudioDesk> audioDesk, std::function<std::time_t()> clock = {});
    ~OutputControl();
    OutputControl(const OutputControl&) = delete;
    OutputControl& operator=(const OutputControl&) = delete;

    // The window's transport, meters and badges; the outputs speak to it while it lives.
    void attachView(std::shared_ptr<TransportView> view);
    // The program's providers (scenes, guests, captions, the graphics opening), shared with the
    // program, and the outputs' own (the program they feed, the settings fields, the shell);
    // before the program starts. Until then every concern is the missing stand-in.
    void attachProviders(std::shared_ptr<ProgramProviders> providers);
    void attachProviders(OutputProviders providers);
    ProgramProviders& providers() const { return *providers_; }
    const OutputProviders& outputProviders() const { return own_; }
    // The vertical program, once the composition root has made it.
    void setDual(std::shared_ptr<DualProgram> dual);
    DualProgram* dual() const { return dual_.get(); }

    // ---- Recording --------------------------------------------------------------------------
    // Transport actions: each is ignored when it does not fit the phase.
    void startRecording();
    void pauseRecording();
    void resumeRecording();
    void beginRecording();
    void commitRecording();
    void beginPause();
    void beginResume();
    void stopRecording();
    void endRecording(const ShowRecordResult& result);
    void playOpening(bool otherOutputRunning);
    void applyRecordingChrome();
    void refreshOutputStatus(const std::optional<std::string>& fallback);
    std::filesystem::path recordFolder() const;
    void chooseRecordFolder();
    // The recordings window: made and drawn hidden after launch, or made when first opened.
    void openRecordings();
    void prepareRecordings();
    void reloadRecordings(const std::optional<std::filesystem::path>& select);
    RecordingsDesk* recordingsDesk() const;

    // ---- Quality, sound and meters ----------------------------------------------------------
    int bitrate(const std::string& tier) const;
    int recordBitrate() const;
    int fileBitrate(const std::optional<std::string>& tier) const;
    std::string recordSize(double seconds, const std::optional<std::string>& tier) const;
    // "korvessa.record.codec" is exactly "hevc".
    static bool recordHEVC();
    // The replay buffer keeps the program (it has a format).
    bool replayRunning() const;
    // Whether the compositor must make NV12 frames now.
    bool needsEncoder() const;
    void syncEncoder();
    void refreshAudioMixTap();
    bool mixTapInstalled() const { return mixTapInstalled_; }
    void startRecordMeter();
    void stopRecordMeter();
    void startStreamMeter();
    void stopStreamMeter();
    void refreshRecordMeter();
    void refreshStreamMeter();
    // While an output loses frames its meter line and tip say so, and the status line once.
    void sayIfBehind(const std::optional<OutputPace::Behind>& behind, const char* statusKey, bool& said, std::string& detail,
                     std::string& tip) const;
    void recordQualityChanged(const std::string& tier);
    void recordCodecChanged(const std::string& codec);
    void recordCountdownChanged(bool on);
    void recordAudioChanged(bool on);

    // ---- Streaming --------------------------------------------------------------------------
    void startStream();
    void stopStream();
    void beginStream();
    void startDualStream(bool includeAudio);
    void endStream(const std::optional<std::string>& message);
    void applyStreamChrome();
    void streamServiceChanged(const std::string& id);
    void streamServerChanged(const std::string& text);
    void streamKeyChanged(const std::string& text);

    // ---- Vertical and isolated recording ------------------------------------------------------
    void startDualRecording(const std::filesystem::path& movie, bool includeAudio);
    void startIsolatedRecording(const std::filesystem::path& folder, const std::string& stamp,
                                const std::string& programName);
    void finishIsolatedRecording(std::function<void()> then);
    std::optional<std::string> isolatedPrimary() const;
    std::vector<IsolatedRecording::Source> isolatedSources() const;
    // Every program job while the isolated recording is open: notes what is on air and hands
    // over the sources' pictures.
    void noteProgramFrame();
    void startCaptionTranscript(bool fresh);
    // The title of the active scene, looked up again only when the scene changes.
    std::string isolatedSceneTitle();

    // ---- Show tools ---------------------------------------------------------------------------
    void syncReplay();
    void saveReplay();
    void addRecordMark();
    void toggleAway();
    void awayMessageChanged(const std::string& text);
    void awayMuteChanged(bool on);
    void toggleTeleprompter();
    // Relabels the recordings window and the teleprompter after a language change.
    void applyLanguage();

    // ---- The program path -----------------------------------------------------------------------
    // The compositors whose frames and canvases the outputs drive: the main one's NV12 frames
    // go to the movie, the stream and the replay buffer, and both draw the recording badge.
    // Their canvases then follow the outputs here rather than through the program provider.
    void attachCompositors(const std::shared_ptr<ShowCompositor>& main, const std::shared_ptr<ShowCompositor>& vertical);
    // A finished NV12 program frame (frame completion thread): the movie (unless the opening
    // holds it back), the stream and the replay buffer.
    void recordFrame(const PixelBuffer& frame);
    // The stream that was live failed by itself.
    void streamInterrupted(const std::string& message);
    // Stops every output engine at quit (the recording is saved before).
    void shutdown();

    // ---- State ------------------------------------------------------------------------------------
    RecordPhase recordPhase() const { return flags_.recordPhase.load(); }
    bool streaming() const { return flags_.streaming.load(); }
    bool savingRecording() const { return flags_.savingRecording; }
    const std::vector<double>& recordMarks() const { return recordMarks_; }
    const std::string& recordFileName() const { return recordFileName_; }
    bool isAway() const;
    IsolatedRecording& iso() { return *iso_; }
    ReplayBuffer& replay() { return *replay_; }
    ShowRecorder& recorder() { return recorder_; }
    ShowStreamer& streamer() { return streamer_; }
    RecordCountdown& countdown() { return countdown_; }
    const SystemInhibitor& sleepInhibitor() const { return *sleepInhibitor_; }
    const SystemInhibitor& shutdownInhibitor() const { return *shutdownInhibitor_; }
    bool recordMeterRunning() const { return recordTimer_ != nullptr; }
    bool streamMeterRunning() const { return streamTimer_ != nullptr; }

private:
    OutputControl(OutputFlags flags, ShowRecorder& recorder, ShowStreamer& streamer, RecordCountdown& countdown,
                  std::shared_ptr<AudioDesk> audioDesk, std::function<std::time_t()> clock);

    void status(const std::string& text) const;
    void status(const StatusText& text) const;
    void makeRecordingsDesk();
    // While the isolated recording is open every camera and screen keeps capturing.
    void updateSourceNeeds();
    // The scene a recording opens with, among the scene list.
    std::optional<std::string> openingScene() const;
    Format output() const;
    void setCanvasRecording(bool on, int width, int height) const;
    void setCanvasBadge(RecordBadge badge) const;
    void failRecording(const std::string& message);
    void startMeter(QTimer*& timer, void (OutputControl::*refresh)());
    void stopMeter(QTimer*& timer, TransportView::Output which);
    std::shared_ptr<TransportView> view() const { return view_.lock(); }
    void onDestination(const std::string& name, const std::optional<std::string>& message);
    void addExtraDestinations(ShowStreamer& streamer, bool vertical);
    void setIsolatedTap(bool on);
    // The outputs' and the isolated recording's side of the mix, on the desk's threads for them.
    class ProgramSound;
    class IsolatedSound;

    OutputFlags flags_;
    ShowRecorder& recorder_;
    ShowStreamer& streamer_;
    Connection streamReady_, streamDestination_;  // the main stream's reports, made again at each start
    RecordCountdown& countdown_;
    std::shared_ptr<AudioDesk> audioDesk_;
    std::shared_ptr<ProgramProviders> providers_;
    OutputProviders own_;
    // Set by attachCompositors.
    struct Canvases {
        std::weak_ptr<ShowCompositor> main, vertical;
    };
    std::optional<Canvases> canvases_;
    std::shared_ptr<DualProgram> dual_;
    Connection dualStatus_;  // its destinations' reports
    std::shared_ptr<IsolatedRecording> iso_;
    std::unique_ptr<ReplayBuffer> replay_;
    std::unique_ptr<AwayScreen::Switch> away_;
    std::unique_ptr<SystemInhibitor> sleepInhibitor_;
    std::unique_ptr<SystemInhibitor> shutdownInhibitor_;
    QPointer<RecordingsDesk> recordingsDesk_;
    bool recordingsOpened_ = false;  // until then the hidden window reads no folder
    // Where the recordings window lists, and its folder and status reports; the window goes
    // first, in the destructor.
    struct DeskFolder;
    std::unique_ptr<DeskFolder> deskFolder_;
    Connections deskLinks_;
    std::weak_ptr<TransportView> view_;
    QTimer* recordTimer_ = nullptr;
    QTimer* streamTimer_ = nullptr;
    // Whether each output keeps the program's frames; said once each time it falls behind.
    OutputPace recordPace_, streamPace_;
    bool recordBehindSaid_ = false, streamBehindSaid_ = false;
    std::string recordFileName_;
    std::vector<double> recordMarks_;
    std::optional<std::string> isoSceneID_;
    std::string isoSceneTitle_;
    bool mixTapInstalled_ = false;
    const std::function<std::time_t()> now_;
};

} // namespace korvessa
