#pragma once
// The whole studio on a private X server: one Xvfb and one QApplication per test program, a
// freshly launched composition root per test.

#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/StudioTestFace.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/PrivatePipeWire.hpp"

#include <QSize>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace korvessa {
class VirtualAudioInstaller;
}

namespace korvessa::test {

// For a program whose studio shows pages or documents: readies the browser engine before the
// fixture makes the application, as the studio's entry does (registered with
// ::testing::AddGlobalTestEnvironment).
struct BrowserEngineEnvironment : ::testing::Environment {
    void SetUp() override;
};

class StudioFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // Settings a test needs before the studio launches.
    virtual void beforeLaunch() {}
    // What a test adds to the made studio before it launches and builds its window.
    virtual void beforeWindow() {}

    // A few rounds of the main queue and the Qt loop.
    static void settle();
    // Runs both loops until `done` holds or the time is up; the last answer of `done`.
    static ::testing::AssertionResult settleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // From beforeLaunch: a private PipeWire with the virtual camera service on it, the program
    // at `width` x `height` and 30 fps; an empty string when both run. Both stop after the
    // studio. With `pulse`, pipewire-pulse runs too (the web engine's sound goes through it).
    std::string startVirtualCamera(int width, int height, bool pulse = false);
    // A client of that camera (gst-launch-1.0 pipewiresrc) writing `frames` BGRA frames of the
    // program's size into `file`; none when it cannot start. With `vertical`, of the vertical
    // camera at the vertical program's size (`verticalSize`).
    std::unique_ptr<ChildProcess> readVirtualCamera(int frames, const std::filesystem::path& file, bool vertical = false) const;
    QSize verticalSize() const;
    // From a launched studio on that PipeWire: the virtual microphone installed as the studio
    // installs it (no systemd user manager); false when it did not appear. It stops after the
    // studio.
    bool startVirtualMicrophone();
    // The last of `frames` BGRA frames such a client read, rows top first; none when no whole
    // frame came within 90 s.
    std::optional<std::string> lastCameraFrame(int frames = 20, bool vertical = false);

    // The launched studio's assemblies, as tests reach them.
    StudioTestFace studio() const { return {*delegate}; }

    // A part of the built main window by its object name; null when it has none of that type.
    template <class View = QWidget>
    View* windowPart(const char* name) const {
        QWidget* window = delegate ? studio().window().view().windowWidget() : nullptr;
        return window ? dynamic_cast<View*>(window->findChild<QWidget*>(QString::fromLatin1(name))) : nullptr;
    }

    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<PrivatePipeWire> pipewire;
    std::unique_ptr<ChildProcess> virtualCamera;
    std::shared_ptr<VirtualAudioInstaller> audioInstaller;

private:
    int width_ = 0, height_ = 0;
};

} // namespace korvessa::test
