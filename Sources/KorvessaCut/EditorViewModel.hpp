#pragma once
// The cut editor's one state object: the loaded movie and its probe, the playhead and the
// transport, the selection and the cut ranges, and the exports. The views read its state and
// call its operations; `changed` tells them to read again. Main thread only; the probes and
// the export run on their own threads and report back to the main thread.

#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/FFmpegService.hpp"
#include "KorvessaCut/TimelineModel.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace korvessa {

class CutPlayer;

class EditorViewModel : public QObject, public TimelineModel {
    Q_OBJECT
public:
    explicit EditorViewModel(CutPlayer* player = nullptr, QObject* parent = nullptr);
    ~EditorViewModel() override;

    // ---- State ----
    const std::optional<QString>& videoURL() const { return videoURL_; }
    double duration() const override { return duration_; }
    double currentTime() const override { return currentTime_; }
    bool isPlaying() const { return isPlaying_; }
    const KeyframeIndex& keyframes() const { return keyframes_; }
    const std::vector<double>& keyframeTimes() const override { return keyframes_.times; }
    double frameRate() const override { return frameRate_; }
    std::optional<double> selectStart() const override { return selectStart_; }
    std::optional<double> selectEnd() const override { return selectEnd_; }
    const std::vector<CutRange>& cuts() const override { return cuts_; }
    std::optional<QUuid> selectedCutID() const override { return selectedCutID_; }
    std::optional<CutEditEdge> editingEdge() const override { return editingEdge_; }
    bool previewUndecodable() const { return previewUndecodable_; }
    // Neither a length nor a picture could be read from the loaded file (empty, damaged, not a
    // movie): it is named, nothing else of it or of the file before is shown.
    bool fileUnreadable() const { return fileUnreadable_; }
    const QString& statusMessage() const { return statusMessage_; }
    bool isExporting() const { return isExporting_; }
    bool isCancellingExport() const { return isCancellingExport_; }
    const QString& exportTitle() const { return exportTitle_; }
    const QString& exportProgress() const { return exportProgress_; }
    double exportFraction() const { return exportFraction_; }

    bool hasClips() const override { return videoURL_.has_value(); }
    std::optional<QString> previewingFileName() const override;
    double snapToFrame(double t) const override;

    // ---- Loading ----
    void load(const QString& path);
    void addFiles(const QStringList& paths);
    void openVideo();

    // ---- Playback and transport ----
    void togglePlay();
    void pause();
    void seekPlayhead(double t, bool snapToKeyframe, std::optional<QString> status) override;
    void scrubPreview(double t) override;
    void stepFrames(int n);
    void stepSeconds(double s);
    void goToBeginning();
    void goToEnd();
    enum class TransportKey { home, end, left, right, other };
    struct KeyModifiers {
        bool option = false;  // Alt
        bool shift = false;
        bool control = false;
        bool command = false;  // Ctrl on this platform
    };
    bool performTransportKey(TransportKey key, KeyModifiers modifiers);
    // The same for a Qt key: Alt stands for Option and Ctrl for Command.
    bool performTransportKey(int qtKey, Qt::KeyboardModifiers modifiers);

    // The editor's keys (I, O, Escape, arrows, Home, End) through an application event filter
    // while the editor is shown; text being typed keeps its keys. With `scope` given, the keys
    // also count while nothing has the focus in the window that holds it (after a time field
    // ended its editing).
    void installKeyboardMonitor(QWidget* scope = nullptr);
    void removeKeyboardMonitor();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The status line of an export that failed with an engine error of `kind` (none for any
    // other failure), given whether the user had cancelled it.
    static QString exportFailureText(std::optional<FFmpegError::Kind> kind, const std::string& description,
                                     bool cancelled);

    // ---- Marks and ranges ----
    void setSelectionMarkIn();
    void setSelectionMarkOut();
    void setStart(double t);
    void setEnd(double t);
    void updateSelection(double start, double end) override;
    // Both marks to none in one step (the transport bar's Clear).
    void clearSelection();
    bool canAddFromSelection() const;
    void addCutFromSelection();
    void removeCut(const QUuid& id);
    void removeAllFiles();
    void jumpToCut(const CutRange& range) override;
    void beginEditCut(const CutRange& range, CutEditEdge edge, bool toggleIfSame);
    void selectTimelineEdge(CutEditEdge edge, bool toggleIfSame) override;
    void stopEditingCut() override;
    void scrubEditingEdge(double seconds, bool finalize) override;
    void setCutEdgeTime(const QUuid& cutID, CutEditEdge edge, double seconds);
    QString clipCountSummary() const;

    // ---- Export ----
    bool canExport() const { return videoURL_ && !cuts_.empty(); }
    double programDuration() const;
    void exportKeepRemainder();
    void exportExtractParts();
    void cancelExport();

    // The save dialog; answers the chosen path or none. The default shows a modal file dialog.
    struct SaveRequest {
        QString title;
        QString message;
        QString proposedName;
        QString contentType;
        QString folder;
        // The dialog's filters, the source's own type first.
        QStringList filters;
    };
    std::function<std::optional<QString>(const SaveRequest&)> chooseSaveURL;
    // Shows a finished export selected in the file manager; the host hands it in.
    std::function<void(const QString& path)> reveal;
    // The open dialog; the default shows a modal file dialog.
    std::function<std::optional<QString>()> chooseOpenURL;
    FFmpegService* service = &FFmpegService::shared();

    // Work files of exports a crash left behind: ".korvessa-*" files in `folders` and
    // "CutExport_*" folders in the temporary folder.
    static void removeLeftovers(const std::vector<std::filesystem::path>& folders);

signals:
    void changed();
    // Only the playhead moved while playing: the views redraw what shows the time, not the rest.
    void timeMoved();

private:
    void startProbe(const QString& path, std::uint64_t token);
    double frameStep() const { return frameRate_ > 1 ? 1.0 / frameRate_ : 1.0 / 30; }
    double clampToMedia(double t) const;
    double originTime() const;
    void relocateBy(double delta, const QString& label);
    void relocateTo(double time, const QString& label);
    void place(double t, const QString& label);
    double orderedOut(double out, double inPoint) const;
    double clampedIn(double t, std::optional<double> otherEdge) const;
    int mergeOverlappingCuts(std::optional<QUuid> preferring);
    void sortCuts();
    const CutRange* cut(const std::optional<QUuid>& id) const;
    void moveSelectionEdge(CutEditEdge edge, double x, bool preview);
    void moveEditingEdge(double x, bool preview);
    void setStatus(const QString& text);
    void exportAction(bool keepRemainder);
    using Work = std::function<QString(FFmpegCancellation& token, const std::string& path,
                                       const FFmpegService::Progress& progress)>;
    void runExport(const QString& title, const QString& preparing, const QString& source, const QString& destination,
                   Work work);
    void notify() { emit changed(); }

    CutPlayer* player_;
    QTimer clockTimer_;
    std::optional<QString> videoURL_;
    double duration_ = 0;
    double currentTime_ = 0;
    bool isPlaying_ = false;
    KeyframeIndex keyframes_;
    double frameRate_ = 0;
    std::optional<double> selectStart_, selectEnd_;
    std::vector<CutRange> cuts_;
    std::optional<QUuid> selectedCutID_;
    std::optional<CutEditEdge> editingEdge_;
    bool previewUndecodable_ = false;
    bool fileUnreadable_ = false;
    QString statusMessage_;
    bool isExporting_ = false;
    bool isCancellingExport_ = false;
    QString exportTitle_, exportProgress_;
    double exportFraction_ = 0;
    std::shared_ptr<FFmpegCancellation> cancellation_;
    std::shared_ptr<FFmpegCancellation> probeCancellation_;
    // Joined, never detached: a worker that outlived the model would still use the tools and
    // the process's statics while the program exits.
    std::thread probeThread_;
    std::thread exportThread_;
    double lastScrubMediaTime_ = -1;
    double lastScrubWallTime_ = 0;
    std::uint64_t seekToken_ = 0;
    std::uint64_t previewToken_ = 0;
    bool keyMonitor_ = false;
    QPointer<QWidget> keyScope_;
};

} // namespace korvessa
