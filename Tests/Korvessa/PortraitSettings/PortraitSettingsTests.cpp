// The portrait settings page and its parts: the voice monitor's delay line, the test camera's
// motion signature, and the page driving a fake camera and a stand-in helper.

#include "Korvessa/PortraitSettings/PortraitMicMonitor.hpp"
#include "Korvessa/PortraitSettings/PortraitSettingsView.hpp"
#include "Korvessa/PortraitSettings/PortraitTestCamera.hpp"
#include "../Capture/FakeCameraBackend.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "KorvessaCore/Portrait/PortraitCatalog.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "KorvessaAudio/WavFile.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

using namespace korvessa;

namespace {

QString t(const char* key) { return QString::fromStdString(L10n::t(key)); }

PixelBuffer grey(int w, int h, std::uint8_t value) {
    PixelBuffer b = PixelBuffer::create(w, h, PixelFormat::bgra);
    std::memset(b.plane(0).data(), value, b.plane(0).size());
    return b;
}

::testing::AssertionResult pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return test::eventually(done, limit, test::qtAndQueueBetween);
}

} // namespace

TEST(PortraitMicMonitor, PlaysEachSampleAfterTheDelayAndCushion) {
    double delay = 200;
    PortraitMicMonitor monitor([&] { return delay; });
    monitor.useOutput = false;
    monitor.setEnabled(true);
    monitor.start(48000);
    ASSERT_EQ(monitor.rate(), 48000);
    // Samples numbered from 1; the first one pushed comes out 9600 + 1440 samples later.
    // Blocks of 10 ms handed over on time, each rendered at once.
    std::vector<float> out;
    std::vector<float> block(480), played(480);
    float next = 1;
    std::int64_t now = 0;
    for (int i = 0; i < 40; ++i, now += 10'000'000) {
        for (auto& s : block) s = next++;
        monitor.push(block, 48000, now);
        monitor.render(played.data(), played.size(), now);
        out.insert(out.end(), played.begin(), played.end());
    }
    const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0; });
    ASSERT_NE(first, out.end());
    // Output sample k plays pushed sample k + 480 - 11040 (each render follows its push).
    const auto k = static_cast<long>(first - out.begin());
    EXPECT_EQ(k + 480 - static_cast<long>(*first) + 1, 11040);
    for (long i = k; i < static_cast<long>(out.size()); ++i) ASSERT_EQ(out[i], out[k] + (i - k)) << i;

    // A new delay re-seeks at once: 10 ms more holds the voice 480 samples longer.
    delay = 210;
    for (auto& s : block) s = next++;
    monitor.push(block, 48000, now);
    monitor.render(played.data(), played.size(), now);
    EXPECT_EQ(played[0], next - 11520) << "re-seeked to 10080 + 1440 samples back";

    // Blocks at 1000 Hz or below are ignored; a new rate drops the block and restarts later.
    monitor.push(block, 1000);
    monitor.push(block, 44100);
    EXPECT_EQ(monitor.rate(), 48000);
    DispatchQueue::main().drain();
    EXPECT_EQ(monitor.rate(), 44100);
    monitor.stop();
    monitor.render(played.data(), played.size());
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float v) { return v == 0; }));
}

// The voice stays exactly its delay behind, on the clock, when the tap hands blocks over late
// (here right after a delay change) or the output misses cycles: neither moves it for the rest of
// the run. Blocks of 10 ms, output cycles of 20 ms; a sample's number tells when it was spoken.
TEST(PortraitMicMonitor, KeepsTheDelayWhenBlocksComeLateOrOutputCyclesAreMissed) {
    struct Case {
        const char* name;
        int stallFrom, stallTo;  // blocks held back, then handed over together
        int missFrom, missTo;    // output cycles never rendered
    };
    const Case cases[] = {
        {"on time", 0, 0, 0, 0},
        {"90 ms late after the delay change", 91, 100, 0, 0},
        {"two missed cycles", 0, 0, 60, 62},
        {"both", 91, 100, 60, 62},
    };
    constexpr std::int64_t ms = 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double delay = 100;
        PortraitMicMonitor monitor([&] { return delay; });
        monitor.useOutput = false;
        monitor.setEnabled(true);
        monitor.start(48000);
        double desired = 0;  // in samples, as of the last block handed over
        std::vector<float> block(480), played(960);
        int pushed = 0, mismatches = 0, heard = 0;
        auto pushUpTo = [&](std::int64_t now) {
            for (; pushed < 200; ++pushed) {
                const std::int64_t due = (pushed + 1) * 10 * ms;
                const std::int64_t handed = pushed >= c.stallFrom && pushed < c.stallTo ? c.stallTo * 10 * ms : due;
                if (handed > now) break;
                if (pushed == 90) delay = 150;
                for (int i = 0; i < 480; ++i) block[i] = static_cast<float>(pushed * 480 + i + 1);
                monitor.push(block, 48000, handed);
                desired = 48.0 * delay + 1440;
            }
        };
        for (int cycle = 1; cycle < 95; ++cycle) {
            const std::int64_t now = cycle * 20 * ms;
            pushUpTo(now);
            if (cycle >= c.missFrom && cycle < c.missTo) continue;
            monitor.render(played.data(), played.size(), now);
            // Sample number n was spoken at n / 48000 s; it plays `desired` samples later.
            for (int i = 0; i < 960; ++i) {
                const double expected = 48.0 * cycle * 20 - desired + i + 1;
                if (expected < 1) continue;
                mismatches += played[i] != static_cast<float>(expected);
                heard += played[i] != 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(heard, 960 * 80);
    }
}

// On a private PipeWire the monitor's voice reaches the default output, and a delay of 800 ms
// holds a tone back 800 ms longer than the undelayed one (the output's own latency cancels).
TEST(PortraitMicMonitor, DelaysTheVoiceOnARealOutput) {
    for (const char* program : {"pipewire", "wireplumber", "pw-cli", "pw-record"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is missing";
    test::PrivatePipeWire pipewire;
    ASSERT_EQ(pipewire.start(), "");
    ASSERT_EQ(pipewire.tool({"pw-cli", "create-node", "adapter",
                             "{ factory.name=support.null-audio-sink node.name=monitor-sink media.class=Audio/Sink "
                             "object.linger=true audio.position=[FL FR] }"}),
              0);
    const auto file = test::makeTempDir("voice-monitor") / "heard.wav";
    auto recorder = pipewire.spawn({"pw-record", "--target", "monitor-sink", "-P", "{ stream.capture.sink = true }", "--rate",
                                    "48000", "--channels", "1", "--format", "f32", file.string()});
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(pump([&] { return test::fileBytes(file) >= 44 + 4096; }));

    std::atomic<double> delay {0};
    PortraitMicMonitor monitor([&] { return delay.load(); });
    monitor.setEnabled(true);
    // 10 ms blocks in real time: silence, tone A without delay at 1.5 s, tone B at 3 s with the
    // delay set, silence until both have played.
    constexpr int rate = 48000, block = 480, toneA = 150, toneB = 300, end = 530;
    std::atomic<bool> fed {false};
    std::thread feeder([&] {
        std::vector<float> samples(block);
        auto due = std::chrono::steady_clock::now();
        for (int b = 0; b < end; ++b) {
            if (b == toneB) delay = 800;
            const bool tone = (b >= toneA && b < toneA + 20) || (b >= toneB && b < toneB + 20);
            for (int i = 0; i < block; ++i) samples[i] = tone ? 0.5f * std::sin(2 * M_PI * 1000 * (b * block + i) / rate) : 0.0f;
            monitor.push(samples, rate);
            due += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(due);
        }
        fed = true;
    });
    pump([&] { return fed.load(); }, std::chrono::seconds(30));
    feeder.join();
    EXPECT_TRUE(monitor.playing());
    recorder->signal(SIGINT);
    recorder->waitFor(std::chrono::seconds(5));
    monitor.stop();

    const auto heard = test::readFloatWav(file).value_or(std::vector<float> {});
    const auto loud = [&](std::size_t from) {
        for (std::size_t i = from; i < heard.size(); ++i)
            if (std::abs(heard[i]) > 0.1f) return i;
        return heard.size();
    };
    const std::size_t a = loud(0);
    ASSERT_LT(a, heard.size()) << "the voice never reached the output";
    const std::size_t b = loud(a + rate / 2);
    ASSERT_LT(b, heard.size()) << "the delayed tone never came";
    // Pushed 1.5 s apart; the second 800 ms later still. Pacing on a busy machine may slip a little.
    const double apartMs = (static_cast<double>(b) - static_cast<double>(a)) * 1000 / rate;
    EXPECT_NEAR(apartMs, 1500 + 800, 60);
}

TEST(PortraitTestCamera, MotionSignatures) {
    EXPECT_TRUE(PortraitTestCamera::signature(grey(95, 200, 9)).empty());
    const auto dark = PortraitTestCamera::signature(grey(640, 360, 0));
    const auto light = PortraitTestCamera::signature(grey(320, 240, 255));
    ASSERT_EQ(dark.size(), 9216u);
    EXPECT_EQ(PortraitTestCamera::energy(dark, dark), 0);
    EXPECT_EQ(PortraitTestCamera::energy(dark, light), 255);
    EXPECT_EQ(PortraitTestCamera::picture(grey(640, 360, 7), 240).size(), QSize(427, 240));
}

TEST(PortraitSettingsView, TestsAPortraitOnACameraThenPutsItOnTheCameraSlots) {
    test::ensureApplication();
    const auto demos = test::binaryDir() / "Portraits";
    if (!std::filesystem::exists(demos / "demo-a.jpg")) GTEST_SKIP() << "demo portraits not built";
    PortraitCatalog::setFoldersForTesting(test::makeTempDir("portraits"), demos);

    // Model files on disk, a stand-in helper and one camera.
    const auto checkpoints = test::makeTempDir("ckpt");
    std::filesystem::create_directories(checkpoints / "liveportrait_mlx");
    for (const char* name : LivePortraitWeights::humanFiles) std::ofstream(checkpoints / "liveportrait_mlx" / name) << "x";
    LivePortraitWeights::Options wo;
    wo.checkpoints = checkpoints;
    LivePortraitWeights weights(wo);
    weights.waitIdle();
    const auto helper = test::makeTempDir("helper");
    std::filesystem::copy_file(test::sourceDir() / "Tests/KorvessaCore/Portrait/stub_helper.py", helper / "korvessa_server.py");
    std::ofstream(helper / "run_server.sh") << "exec /usr/bin/python3 ./korvessa_server.py \"$@\"\n";
    std::ofstream(helper / "mode") << "ok";
    LivePortraitBridge::Options bo;
    bo.helperRoot = helper;
    bo.socketPath = test::makeTempDir("run") / "lp.sock";
    bo.logFile = helper / "liveportrait.log";
    bo.checkpoints = [checkpoints] { return checkpoints; };
    bo.shell = std::filesystem::exists("/bin/zsh") ? "/bin/zsh" : "/bin/sh";
    bo.watchMemory = false;
    auto bridge = LivePortraitBridge::make(bo);
    auto cameras = std::make_shared<test::FakeCameraBackend>();
    cameras->setDevices({test::fakeDevice("usb-1", "USB Webcam", true, {{1280, 720}}, MediaSubtype::yuyv)});

    {
        // The camera shows on two slots; no taps, no studio delay.
        struct TwoSlots final : PortraitSettingsView::Host {
            std::vector<std::string> slotsForDevice(const std::string&) override { return {"cam1", "cam2"}; }
            std::optional<std::string> defaultDeviceID() override { return std::nullopt; }
            void setMicTap(std::optional<PortraitSettingsView::LevelTap>) override {}
            void setMonitorTap(std::optional<PortraitSettingsView::VoiceTap>) override {}
            double baseMicDelayMs() override { return 0; }
        };
        const auto host = std::make_shared<TwoSlots>();
        PortraitSettingsView page({cameras, bridge, &weights, false, host});
        const auto sections = page.sections();
        ASSERT_EQ(sections.size(), 5u);
        EXPECT_EQ(page.thumbs->width(), 240);
        EXPECT_EQ(page.selectedPath(), (PortraitCatalog::presets().front().path));
        EXPECT_EQ(page.chosenDeviceID(), "usb-1");
        EXPECT_TRUE(page.testButton->isEnabled());
        EXPECT_FALSE(page.measureButton->isEnabled()) << "no portrait frame yet";
        EXPECT_EQ(page.downloadButton->text(), t("settings.portrait.weights.ready"));
        EXPECT_FALSE(page.downloadButton->isEnabled());

        // The delay by hand: 183 ms is stored as 180.
        page.setSyncFromSlider(183);
        EXPECT_EQ(LivePortraitPrefs::audioDelayMs(), 180);
        EXPECT_EQ(page.syncLabel->text(), "+180 ms");
        EXPECT_TRUE(page.resetSyncButton->isEnabled());
        page.resetSync();
        EXPECT_EQ(page.syncLabel->text(), "0 ms");

        // The test: the camera's frames drive the helper until the portrait is live.
        page.toggleTest();
        ASSERT_TRUE(page.testing());
        EXPECT_TRUE(bridge->status().testing);
        ASSERT_TRUE(pump([&] { return cameras->lastSession() && cameras->lastSession()->running; }));
        ASSERT_TRUE(pump([&] {
            cameras->lastSession()->push({grey(1280, 720, 90), MediaTime::fromSeconds(HostClock::nowSeconds())});
            return page.testStatus->text() == t("settings.portrait.test.live");
        })) << page.testStatus->text().toStdString();
        EXPECT_TRUE(page.activateButton->isEnabled());
        EXPECT_TRUE(page.measureButton->isEnabled());
        ASSERT_TRUE(pump([&] { return page.portraitImage->pixmap().width() > 0; }));

        // Switched on for every slot of the camera: the test ends first.
        page.activatePortrait();
        EXPECT_FALSE(page.testing());
        EXPECT_FALSE(bridge->status().testing);
        for (const char* slot : {"cam1", "cam2"}) {
            const CameraLook look = CameraLooks::shared().look(slot);
            EXPECT_TRUE(look.portraitEnabled) << slot;
            EXPECT_EQ(look.portraitPath, *page.selectedPath()) << slot;
        }
        EXPECT_TRUE(page.activeOnTarget());
        EXPECT_EQ(page.testStatus->text(), t("settings.portrait.test.activated"));
        EXPECT_EQ(page.activateButton->text(), t("settings.portrait.test.turnoff"));
        page.activatePortrait();
        EXPECT_FALSE(CameraLooks::shared().look("cam2").portraitEnabled);
        EXPECT_EQ(page.testStatus->text(), t("settings.portrait.test.turnedOff"));

        // A page built again (the settings window is rebuilt at launch and on a language change)
        // shows the portrait the camera wears, not the first one.
        const std::string second = PortraitCatalog::presets().at(1).path;
        page.pickThumb(second);
        page.activatePortrait();
        ASSERT_TRUE(page.activeOnTarget());
        {
            PortraitSettingsView again({cameras, bridge, &weights, false, host});
            again.reloadCameras();
            EXPECT_EQ(again.selectedPath(), second);
            EXPECT_TRUE(again.activeOnTarget());
            EXPECT_EQ(again.activateButton->text(), t("settings.portrait.test.turnoff"));
            for (QWidget* section : again.sections()) delete section;
        }
        page.activatePortrait();
        EXPECT_FALSE(CameraLooks::shared().look("cam1").portraitEnabled);
        for (QWidget* section : sections) delete section;
    }
    bridge->waitForWork();
    PortraitCatalog::setFoldersForTesting({}, {});
}

// At the settings page's width every title, message and button of the page shows whole in
// every language, the model files' state included (here: not downloaded yet).
TEST(PortraitSettingsView, ThePageShowsItsTextsWholeInEveryLanguage) {
    test::ensureApplication();
    LivePortraitWeights::Options wo;
    wo.checkpoints = test::makeTempDir("ckpt");
    LivePortraitWeights weights(wo);
    weights.waitIdle();
    LivePortraitBridge::Options bo;
    bo.socketPath = test::makeTempDir("run") / "lp.sock";
    bo.watchMemory = false;
    auto bridge = LivePortraitBridge::make(bo);
    auto cameras = std::make_shared<test::FakeCameraBackend>();
    cameras->setDevices({test::fakeDevice("usb-1", "USB Webcam", true, {{1280, 720}}, MediaSubtype::yuyv)});
    for (AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        PortraitSettingsView page({cameras, bridge, &weights, false, nullptr});
        // As wide as a settings page, and tall enough for all of it.
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        for (QWidget* section : page.sections()) column->addWidget(section);
        column->addStretch(1);
        holder.setFixedSize(640, 2400);
        holder.show();
        QApplication::processEvents();
        for (const QLabel* label : holder.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&holder) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
            const std::string where = std::string(language.rawValue()) + ": " + label->text().toStdString();
            const int room = label->contentsRect().width();
            if (label->wordWrap()) {
                for (const QString& word : label->text().split(' ', Qt::SkipEmptyParts))
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(word), room) << where;
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << where;
            } else {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), room + 1) << where;
            }
        }
        for (const QAbstractButton* button : holder.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&holder) || button->text().isEmpty()) continue;
            EXPECT_GE(button->width(), button->sizeHint().width()) << language.rawValue() << ": " << button->text().toStdString();
        }
        holder.hide();
    }
    AppLanguage::setCurrent(AppLanguage::en);
    bridge->waitForWork();
}
