// Live translation in the whole studio: read-aloud speech in a private microphone, the
// translation service on the tests' loopback TLS fake, Start on Settings > Translation. While
// translating, "Korvessa Virtual Microphone" (pw-record) carries the service's speech and not
// the program; after Stop the program mix is back in it.

#include "../../KorvessaAudio/WavFile.hpp"
#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Platform/PipeWire/PipeWireSession.hpp"
#include "Korvessa/AudioDesk/VirtualAudioInstaller.hpp"
#include "Korvessa/Guests/LivePulse.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "TranslationStudioSupport.hpp"
#include "KorvessaAudio/MicBusInternal.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LoopbackTls.hpp"
#include "Support/TestEnvironment.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// The speech source for both long tests. beforeLaunch looks only for programs, so on a machine
// without this recording the ffmpeg conversion ends with an error and those tests fail instead of
// being skipped.
const std::filesystem::path clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

// The floats of a WAV file pw-record is still writing: whatever follows its "data" chunk head.
std::vector<float> floatsSoFar(const std::filesystem::path& file) {
    // Each call reads the whole file again from the start, so the cost of a poll grows with the
    // length of the recording.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    const auto data = bytes.find("data");
    // The 8 bytes are the chunk's name and its length field. The length is passed over because it
    // need not be right while the recorder is still writing; a file without a complete chunk head
    // yet gives no samples.
    if (data == std::string::npos || bytes.size() < data + 8) return {};
    // The division drops a float that is only partly written. With "data" at byte 36 and 1054
    // bytes in the file, 1010 bytes follow the head: 252 floats are copied and the last 2 bytes
    // wait for the next look.
    std::vector<float> out((bytes.size() - data - 8) / sizeof(float));
    std::memcpy(out.data(), bytes.data() + data + 8, out.size() * sizeof(float));
    return out;
}

using test::Stretches;
using test::stretches;

// Puts a private PipeWire, a silent microphone, default speakers and the fake service in place
// before the studio launches. Two outcomes are kept apart for the tests: a null `pipewire` means a
// program is missing and the test skips, while a non-empty `pipewireError` means PipeWire did not
// start and the test fails.
class TranslationStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        // Returning here leaves `pipewire` null, which is what each test checks first.
        for (const char* program : {"pipewire", "wireplumber", "pw-record", "pw-play", "ffmpeg"})
            if (!test::haveProgram(program)) return;
        test::PrivatePipeWire::Options options;
        options.exportFolders = true;
        pipewire = std::make_unique<test::PrivatePipeWire>(options);
        pipewireError = pipewire->start();
        audio::resetMicBusForTesting();
        if (!pipewireError.empty()) return;
        // A null sink given the class of a virtual source has input ports and is offered as a
        // microphone: what is linked into those ports is what its listeners record. object.linger
        // keeps the node alive after pw-cli, which created it, has exited.
        const std::string props = "{ factory.name=support.null-audio-sink node.name=test-mic node.description=\"Test "
                                  "Microphone\" media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] }";
        ASSERT_EQ(pipewire->tool({"pw-cli", "create-node", "adapter", props}), 0);
        // Sets the configured default, the entry that stands for a user's own choice of input, so
        // the desk finds test-mic as the system's microphone when it launches.
        ASSERT_EQ(pipewire->tool({"pw-metadata", "-n", "default", "0", "default.configured.audio.source",
                                  "{ \"name\": \"test-mic\" }", "Spa:String:JSON"}),
                  0);
        // The user's own speakers.
        ASSERT_TRUE(test::addDefaultSpeakers(*pipewire, "test-speakers"));

        ASSERT_TRUE(service.ok()) << service.error();
        // The token must be the one the fake service was constructed with, or its requests would
        // not match.
        ASSERT_TRUE(test::useTranslationService(service, "tr-secret-7"));
        auto& defaults = UserDefaults::standard();
        // The two languages differ within each channel, since a channel that has the same language
        // twice is refused at Start.
        defaults.set("korvessa.translate.you", "en");
        defaults.set("korvessa.translate.them", "tr");
        defaults.set("korvessa.translate.speaker.from", "tr");
        defaults.set("korvessa.translate.speaker.to", "en");
    }
    // Speech and devices are stopped before the base class takes the rest down, and the fixture's
    // reference to the installer, which the desk was given too, is dropped last. Both pointers are
    // null in a test that never used them.
    void TearDown() override {
        if (speech) speech->stop();
        if (installer) installer->stop();
        StudioFixture::TearDown();
        installer.reset();
    }

    // True once the desk reports the installation finished and also lists the microphone itself;
    // being installed alone does not mean that the device has appeared.
    bool startVirtualMicrophone() {
        VirtualAudioInstaller::Options options;
        // Always answers no, so the way the devices are started does not depend on whether the
        // machine running the tests has a user service manager.
        options.userManagerRuns = [] { return false; };
        installer = VirtualAudioInstaller::make(options);
        AudioDesk& desk = *studio().audio().desk();
        desk.setDriverInstaller(installer);
        desk.installDriverIfNeeded();
        return settleUntil([&] { return desk.installed() && !desk.isInstalling() && desk.device(VirtualAudioDevices::kMicrophoneUid); },
                           30s);
    }

    // Speech, over and over, into the private microphone's input ports.
    bool speakIntoTheMicrophone() {
        const auto wav = test::makeTempDir("speech") / "speech.wav";
        // Looping 20 times plays the clip 21 times in all, which keeps speech coming through the
        // waits of the test. Two channels give the player the FL and FR ports linked below.
        const auto made = ChildProcess::run({"ffmpeg", "-v", "error", "-stream_loop", "20", "-i", clip.string(), "-ar", "48000",
                                             "-ac", "2", wav.string()});
        if (!made || made->status != 0) return false;
        // Without autoconnect the session manager leaves the stream alone; otherwise it would link
        // the speech to the default speakers as well.
        speech = pipewire->spawn({"pw-play", "-P", "{ node.name = test-voice node.autoconnect = false }", wav.string()});
        if (!speech) return false;
        // The player's ports exist only some time after it is spawned, so each link is tried again
        // until pw-link succeeds, for up to 10 s a channel.
        for (const char* channel : {"FL", "FR"}) {
            const std::string out = std::string("test-voice:output_") + channel, in = std::string("test-mic:input_") + channel;
            if (!settleUntil([&] { return pipewire->tool({"pw-link", out, in}) == 0; }, 10s)) return false;
        }
        return true;
    }

    std::unique_ptr<ChildProcess> recordVirtualMicrophone(const std::filesystem::path& file) {
        auto recorder = pipewire->spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid, "--rate", "48000",
                                         "--channels", "2", "--format", "f32", file.string()});
        // Waits until samples are really arriving: 4096 bytes beyond a 44-byte header are 512
        // stereo float frames, about 11 ms at 48 kHz. A recorder that has exited ends the wait
        // early, and after a timeout it is returned all the same, so callers judge by the
        // recording.
        if (recorder) settleUntil([&] { return test::fileBytes(file) >= 44 + 4096 || recorder->tryWait(); }, 10s);
        return recorder;
    }

    // The system's chosen default input and output, by node name.
    std::pair<std::string, std::string> defaults() const {
        // Without a session the pair is two empty names, which equals no pair the tests expect, so
        // a settleUntil on it simply goes on waiting.
        auto session = studio().audio().desk()->session();
        if (!session) return {};
        // Comes before the names are read, so that a default just changed by another client has
        // reached this session.
        session->roundTrip();
        return {session->chosenDefaultName(false), session->chosenDefaultName(true)};
    }

    // Null while the settings have no window, so callers check the result before using it.
    QPushButton* startButton() const {
        return studio().settings().window() ? studio().settings().window()->findChild<QPushButton*>("toggleTranslation") : nullptr;
    }

    // Replaced by the result of start(), where an empty string means success; the initial text
    // keeps a PipeWire that was never started from passing for a working one.
    std::string pipewireError = "not started";
    // The service speaks again every 3 s of speech it hears.
    test::LoopbackTls service {"Tests/KorvessaCore/Translation/translate_service.py",
                               {test::makeTempDir("translate-service").string(), "tr-secret-7", "60"}};
    std::shared_ptr<VirtualAudioInstaller> installer;
    std::unique_ptr<ChildProcess> speech;
};

// A paused meeting (in no scene, its tab closed) is silent on the operator's speakers in
// translation too, as its own sound is; playing again, its translation is heard.
TEST_F(TranslationStudio, APausedMeetingsTranslationStaysOffTheSpeakers) {
    if (!pipewire) GTEST_SKIP() << "PipeWire, pw-record, pw-play or ffmpeg is missing";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    GuestTranslator::Sound* translated = GuestTranslator::shared().sound();
    ASSERT_TRUE(translated);
    // The starting point: with the speakers not yet started, a later start can only come from the
    // blocks played here.
    ASSERT_FALSE(HardwareSpeakers::shared().started());
    std::vector<float> block(960);
    // i / 2 gives the left and right floats of a frame the same value. 960 floats are 480 frames,
    // 10 ms at 48 kHz, of a tone near 458 Hz.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.2f * std::sin(0.06 * static_cast<double>(i / 2));
    AppPlayback::shared().setPaused(KorvessaAudioBus::conference, true);
    for (int i = 0; i < 5; ++i) translated->play("conference", block);
    // Lets queued work run before the check that nothing happened; a start that came a moment
    // later would otherwise go unnoticed.
    settle();
    EXPECT_FALSE(HardwareSpeakers::shared().started()) << "the paused meeting's translation played on the speakers";
    AppPlayback::shared().setPaused(KorvessaAudioBus::conference, false);
    translated->play("conference", block);
    EXPECT_TRUE(HardwareSpeakers::shared().started());
}

TEST_F(TranslationStudio, StartPutsTheTranslatedVoiceInTheVirtualMicrophoneAndStopGivesTheMixBack) {
    if (!pipewire) GTEST_SKIP() << "PipeWire, pw-record, pw-play or ffmpeg is missing";
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_TRUE(startVirtualMicrophone()) << "the virtual microphone did not appear";
    AudioDesk& desk = *studio().audio().desk();
    // Speech is sent only after the desk has taken test-mic; with another microphone chosen the
    // service would never hear it.
    ASSERT_TRUE(settleUntil([&] { return desk.microphoneRunning() && desk.uidOf(desk.micDevice()) == "test-mic"; }, 20s))
        << "the desk did not take the private microphone";
    ASSERT_TRUE(speakIntoTheMicrophone());

    QPushButton* start = startButton();
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled()) << "Start is offered";
    const auto during = test::makeTempDir("translating") / "mic.wav";
    // Recording begins before Start, so whatever the device carries until the click is in the file
    // too and counts towards the limit on otherApart below. Keep the click directly after this.
    auto recorder = recordVirtualMicrophone(during);
    ASSERT_NE(recorder, nullptr);

    start->click();
    LiveTranslateDesk& translator = studio().translation().control()->desk();
    ASSERT_TRUE(settleUntil([&] { return translator.running(); }, 60s)) << "translation did not go live";
    EXPECT_EQ(start->text().toStdString(), "Stop translation");
    // The service answers the fifth chunk of speech with 50 ms at 440 Hz, then 100 ms at 660 Hz.
    Stretches heard;
    // Only decides when to stop waiting; the finished file is judged below. A 50 ms tone that
    // begins inside a 10 ms window still fills 4 whole windows and a 100 ms tone fills 9, so
    // asking for 3 and 6 leaves room for a damaged edge.
    settleUntil([&] {
        heard = stretches(floatsSoFar(during));
        return heard.at440 >= 3 && heard.at660 >= 6;
    }, 90s);
    // Half a second more: nothing of the program comes after it.
    settleUntil([] { return false; }, 500ms);
    // On SIGINT pw-record closes its file properly, which completes the header that readFloatWav
    // needs. An unreadable file becomes an empty recording and fails the tone counts below.
    recorder->signal(SIGINT);
    recorder->waitFor(5s);
    const auto samplesDuring = test::readFloatWav(during).value_or(std::vector<float> {});
    heard = stretches(samplesDuring);
    EXPECT_GE(heard.at440, 3) << "the translation's first sound";
    EXPECT_GE(heard.at660, 6) << "the translation's second sound";
    // At most 40 ms of sound far from the tones is allowed. An empty recording would meet this
    // limit too, so it means something only together with the two counts above.
    EXPECT_LE(heard.otherApart, 4) << "the program's speech stays out of the virtual microphone while translating";
    auto* status = studio().settings().window()->findChild<QLabel*>("translationStatus");
    ASSERT_NE(status, nullptr);
    // The service's own notice ("Quota low", after its speech) is told in the studio's words.
    EXPECT_TRUE(settleUntil([&] { return status->text().toStdString() == L10n::t("translate.status.serviceProblem"); }, 30s))
        << status->text().toStdString();
    auto* you = studio().settings().window()->findChild<QLabel*>("translationYouLine");
    ASSERT_NE(you, nullptr);
    EXPECT_TRUE(settleUntil([&] { return you->text().startsWith("Microphone: "); }, 30s)) << you->text().toStdString();

    start->click();
    ASSERT_TRUE(settleUntil([&] { return !translator.running(); }, 30s));
    EXPECT_TRUE(settleUntil([&] { return start->text().toStdString() == "Start translation"; }, 10s));
    // A new file, so that nothing recorded during the translation can be taken for the returned
    // mix.
    const auto after = test::makeTempDir("after") / "mic.wav";
    recorder = recordVirtualMicrophone(after);
    ASSERT_NE(recorder, nullptr);
    // The condition is never true, so this is a plain wait of 4 s that keeps the application's
    // events running, long enough to span pauses in the read speech.
    settleUntil([] { return false; }, 4s);
    recorder->signal(SIGINT);
    recorder->waitFor(5s);
    const auto samplesAfter = test::readFloatWav(after).value_or(std::vector<float> {});
    const Stretches back = stretches(samplesAfter);
    // Ten stretches are 100 ms of sound. Speech whose crossings happen to fall near 440 or 660 Hz
    // is not counted here, so the real amount can only be higher.
    EXPECT_GE(back.other, 10) << "the program's speech is in the virtual microphone again";
}

// Call translation from the call button: the panel's Start switches the system's devices to the
// virtual ones, the button and a tray item turn live once the far side's lane is connected, the
// far side's voice (played to the virtual speaker) comes back translated on the user's own
// speakers, and Stop puts everything back.
TEST_F(TranslationStudio, TheCallButtonTranslatesACallHeldInAnotherApplication) {
    if (!pipewire) GTEST_SKIP() << "PipeWire, pw-record, pw-play or ffmpeg is missing";
    if (!VirtualAudioInstaller::bundledModule()) GTEST_SKIP() << "the device module was not built";
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 10s));
    ASSERT_TRUE(startVirtualMicrophone()) << "the virtual devices did not appear";
    auto& settings = UserDefaults::standard();
    settings.set("korvessa.call.from", "en");
    settings.set("korvessa.call.to", "tr");
    settings.set("korvessa.call.you", "tr");
    settings.set("korvessa.call.them", "en");
    using Names = std::pair<std::string, std::string>;
    // The defaults must be seen in place before Start, because the same pair is what Stop is
    // expected to bring back.
    ASSERT_TRUE(settleUntil([&] { return defaults() == Names {"test-mic", "test-speakers"}; }, 10s));

    auto* button = studio().window().view().windowWidget()->findChild<QPushButton*>("callTranslationButton");
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(studio().translation().callPanel() && studio().translation().callPanel()->isVisible()) << "the call panel opens under its button";
    auto* toggle = studio().translation().callPanel()->findChild<QPushButton*>("callToggle");
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(settleUntil([&] { return toggle->isEnabled(); }, 10s)) << "Start waits for the virtual speaker";
    toggle->click();
    // Running is expected at once after the click, whereas the defaults travel through PipeWire
    // and the "live" state needs a connection, so those two are waited for.
    ASSERT_TRUE(studio().translation().call()->running()) << studio().translation().call()->note();
    EXPECT_TRUE(settleUntil([&] { return defaults() == Names {VirtualAudioDevices::kMicrophoneUid, VirtualAudioDevices::kSpeakerUid}; },
                            10s))
        << defaults().first << " " << defaults().second;
    ASSERT_TRUE(studio().translation().callStatusItem()) << "the tray item is there while it runs";
    EXPECT_FALSE(studio().translation().callStatusItem()->icon().isNull());
    EXPECT_EQ(button->toolTip().toStdString(), L10n::t("call.on"));
    ASSERT_TRUE(settleUntil([&] { return button->property("callState").toString() == "live"; }, 60s))
        << button->property("callState").toString().toStdString();
    EXPECT_EQ(studio().translation().callStatusItem()->property("callState").toString(), "live");
    ASSERT_NE(livePulseOf(button), nullptr);
    EXPECT_TRUE(livePulseOf(button)->running());

    // The far side speaks into the call application, which plays to the system's default output.
    const auto dir = test::makeTempDir("call");
    const auto far = dir / "far.wav";
    const auto made = ChildProcess::run({"ffmpeg", "-v", "error", "-i", clip.string(), "-ar", "48000", "-ac", "2", far.string()});
    ASSERT_TRUE(made && made->status == 0);
    const auto heardFile = dir / "speakers.wav";
    // stream.capture.sink makes pw-record take what is played to the sink rather than look for a
    // microphone. It is started before the caller so that the first answer is not missed.
    auto speakers = pipewire->spawn({"pw-record", "--target", "test-speakers", "-P", "{ stream.capture.sink=true }", "--rate", "48000",
                                     "--channels", "2", "--format", "f32", heardFile.string()});
    // Names the virtual speaker outright, so this step does not rest on the switched default. The
    // clip is played once, not looped.
    auto caller = pipewire->spawn({"pw-play", "--target", VirtualAudioDevices::kSpeakerUid, far.string()});
    ASSERT_TRUE(speakers && caller);
    // The service answers the fifth chunk with 50 ms at 440 Hz, then 100 ms at 660 Hz, and
    // again every 3 s.
    Stretches heard;
    auto looked = std::chrono::steady_clock::now();
    settleUntil([&] {
        // settleUntil asks far more often than the file is worth reading; each look parses the
        // whole recording, so there is at most one every 300 ms and the polls in between answer
        // false.
        if (std::chrono::steady_clock::now() - looked < 300ms) return false;
        looked = std::chrono::steady_clock::now();
        heard = stretches(floatsSoFar(heardFile));
        return heard.at440 >= 3 && heard.at660 >= 6;
    }, 60s);
    caller->stop();
    speakers->signal(SIGINT);
    speakers->waitFor(5s);
    // These counts come from the last look while the call was playing; unlike in the test above,
    // the closed file is not read again.
    EXPECT_GE(heard.at440, 3) << "the far side's translation on the user's speakers";
    EXPECT_GE(heard.at660, 6);
    const auto state = GuestTranslator::shared().state("call");
    EXPECT_FALSE(state.heard.empty()) << "what the far side said, as the service heard it";

    // Stop, from the panel.
    if (!studio().translation().callPanel() || !studio().translation().callPanel()->isVisible()) button->click();
    ASSERT_TRUE(studio().translation().callPanel());
    // The button is looked up again instead of using `toggle`, since the panel may have been
    // closed and opened anew since then.
    studio().translation().callPanel()->findChild<QPushButton*>("callToggle")->click();
    EXPECT_FALSE(studio().translation().call()->running());
    // Both of the user's own devices must return, not just the speakers; the change passes through
    // PipeWire, hence the wait.
    EXPECT_TRUE(settleUntil([&] { return defaults() == Names {"test-mic", "test-speakers"}; }, 10s))
        << defaults().first << " " << defaults().second;
    EXPECT_FALSE(studio().translation().callStatusItem());
    EXPECT_EQ(button->property("callState").toString(), "off");
    EXPECT_EQ(button->toolTip().toStdString(), L10n::t("call.tip"));
    // Both directions must have ended: the far side's translator no longer runs, and the host's
    // translator keeps no target for the call.
    EXPECT_FALSE(GuestTranslator::shared().state("call").running);
    EXPECT_FALSE(HostTranslator::shared().target("call").has_value());
}

} // namespace
} // namespace korvessa
