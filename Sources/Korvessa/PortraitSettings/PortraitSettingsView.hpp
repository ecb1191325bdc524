#pragma once
// The live portrait page of the settings window: pick the portrait, preview it, try it with a
// camera without going on air, switch it on or off for that camera, set (or measure) how far
// the microphone is held back, hear the delayed voice, and download the model files. The view
// controls the five section widgets it hands out; the window owns and places them.

#include "KorvessaCore/Portrait/PortraitDelayProbe.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace korvessa {

class CameraBackend;
class LivePortraitBridge;
class LivePortraitWeights;
class PortraitMicMonitor;
class PortraitTestCamera;

// Tells whether it is on screen: shown, hidden, or its window closed.
class PortraitTestBlock : public QWidget {
public:
    explicit PortraitTestBlock(QWidget* parent = nullptr);
    Signal<bool /*visible*/> onVisibility;
    bool currentlyVisible() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> watchedWindow_;
};

class PortraitSettingsView : public QObject {
public:
    // The portrait picked on the page last, kept for the next launch and the settings file.
    static constexpr const char* pickedKey = "korvessa.lp.portrait";
    using LevelTap = std::function<void(float rms, double time)>;
    // `hostNanos`: the host time of the block's first sample.
    using VoiceTap = std::function<void(std::span<const float> samples, double rate, std::int64_t hostNanos)>;
    // What the page asks of the studio, on the main thread but for `baseMicDelayMs` (the
    // microphone thread).
    class Host {
    public:
        virtual ~Host() = default;
        // The camera slots that show a device (the portrait goes on all of them).
        virtual std::vector<std::string> slotsForDevice(const std::string& deviceID) = 0;
        virtual std::optional<std::string> defaultDeviceID() = 0;
        // The microphone's level and voice go to these from now on; none: no longer.
        virtual void setMicTap(std::optional<LevelTap> tap) = 0;
        virtual void setMonitorTap(std::optional<VoiceTap> tap) = 0;
        // The studio's own microphone delay.
        virtual double baseMicDelayMs() = 0;
    };
    struct Services {
        std::shared_ptr<CameraBackend> cameras;         // the machine's (V4L2) when none
        std::shared_ptr<LivePortraitBridge> bridge;     // the studio's when none
        LivePortraitWeights* weights = nullptr;         // the studio's when none
        bool monitorOutput = true;                      // play the voice monitor (not in tests)
        std::shared_ptr<Host> host;                     // none: no slots, no taps, no studio delay
    };

    PortraitSettingsView() : PortraitSettingsView(Services {}) {}
    explicit PortraitSettingsView(Services services);
    ~PortraitSettingsView() override;

    // The five sections, in page order (made once).
    std::vector<QWidget*> sections();

    // Actions (public for the window's wiring and the tests).
    void toggleTest();
    void activatePortrait();
    void toggleMeasure();
    void resetSync();
    void downloadWeights();
    void pickThumb(const std::string& path);
    void addPortrait(const std::optional<std::string>& chosenFile = std::nullopt);
    void removeSelected();
    void reloadCameras();
    void setSyncFromSlider(int value);

    // State the tests read.
    bool testing() const { return testing_; }
    bool measuring() const { return measuring_; }
    std::optional<std::string> selectedPath() const { return selectedPath_; }
    std::optional<std::string> chosenDeviceID() const;
    bool activeOnTarget() const;
    PortraitTestCamera& testCamera() { return *testCamera_; }
    PortraitMicMonitor& monitor() { return *monitor_; }
    PortraitDelayProbe& probe() { return probe_; }
    // Outcome handling of a finished measurement.
    void finishMeasure(const PortraitDelayProbe::Outcome& outcome);

    QPointer<QComboBox> cameraPopup;
    QPointer<QPushButton> testButton, activateButton, measureButton, resetSyncButton, downloadButton, addButton, removeButton;
    QPointer<QCheckBox> monitorCheck;
    QPointer<QSlider> syncSlider;
    QPointer<QLabel> syncLabel, syncStatus, testStatus, youImage, portraitImage, preview, previewTitle, weightsLabel;
    QPointer<QProgressBar> weightsBar;
    QPointer<QWidget> thumbs;
    QPointer<PortraitTestBlock> testBlock;

    static QString delayTitle(double ms);

private:
    void build();
    void syncSelectionFromLooks();
    // The portrait the chosen camera's slots have on, if any.
    std::optional<std::string> wornPortrait() const;
    void rebuildThumbs();
    void refreshPreview();
    void refreshTestButtons();
    void refreshSync();
    void refreshWeights();
    void startTest();
    void stopTest();
    void tickTest();
    void startMeasure();
    void tickMeasure();
    void cancelMeasure(const std::optional<QString>& message);
    void updateMonitor();
    void setStatus(QLabel* label, const QString& text);
    bool modelsReady() const;

    // The probe hears the portrait's motion on the capture's thread.
    struct ProbeMotion;
    Services services_;
    std::unique_ptr<ProbeMotion> motion_;
    std::unique_ptr<PortraitTestCamera> testCamera_;
    std::unique_ptr<PortraitMicMonitor> monitor_;
    PortraitDelayProbe probe_;
    bool testing_ = false;
    bool measuring_ = false;
    double testStarted_ = 0;
    double measureStarted_ = 0;
    QPointer<QTimer> testTimer_, measureTimer_;
    std::optional<std::string> selectedPath_;
    bool pickedHere_ = false;
    std::vector<NotificationObserver> observers_;
    std::shared_ptr<void> cameraWatch_;
    std::vector<QPointer<QWidget>> sections_;
    Connection framesLink_, visibilityLink_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
