// The whole studio at 1080p30 on a private X server and a private PipeWire, with a display, a
// deck slide and a movie on air: the movie brightens from black to white over 600 ms and beeps
// as it starts, every three seconds, over a steady tone. The recording, the vertical recording
// and the stream (to a private nginx) must keep every beep within a frame of its flash, read
// from the files; the virtual microphone, read meanwhile, must carry the tone without a hole.
// Meant for the stress run: two cores shared with stress-ng, where the encoders drop frames.

#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "Korvessa/Decks/DocumentHistory.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/Decks/SlideMedia.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Support/NginxRtmp.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "Sorrelin/PackageBuilder.hpp"
#include "Support/MachineStalls.hpp"
#include "Support/TestEnvironment.hpp"
#include "KorvessaAudio/WavFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr double kFirstFlash = 2.0, kFlashEvery = 3.0, kRamp = 0.6, kWhite = 0.2, kBeep = 0.15;
constexpr double kMovieSeconds = 48;

// Black, and every three seconds from 2 s a ramp from black to white over 600 ms, white for
// 200 ms more, with a 1 kHz beep from the ramp's start, all over a quiet 300 Hz tone. 120 frames
// a second, so the movie's own frames add at most 8 ms to what the program shows: the measure's
// own error stays well inside the frame the outputs are held to. Each picture is one level all
// over: worked out on 2x2 and spread to 320x180, it is made in a sixth of the time, the same
// pictures.
fs::path flashMovie(const fs::path& folder) {
    const auto movie = folder / "flashes.mp4";
    const std::string phase = "mod(T-" + std::to_string(kFirstFlash) + "," + std::to_string(kFlashEvery) + ")";
    const std::string lum = "if(gte(T," + std::to_string(kFirstFlash) + "),if(lt(" + phase + "," + std::to_string(kRamp) +
                            "),16+219*" + phase + "/" + std::to_string(kRamp) + ",if(lt(" + phase + "," +
                            std::to_string(kRamp + kWhite) + "),235,16)),16)";
    const std::string at = "mod(t-" + std::to_string(kFirstFlash) + "," + std::to_string(kFlashEvery) + ")";
    const std::string sound = "0.08*sin(2*PI*300*t)+if(gte(t," + std::to_string(kFirstFlash) + ")*lt(" + at + "," +
                              std::to_string(kBeep) + "),0.6*sin(2*PI*1000*t),0)";
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=black:s=2x2:r=120:d=" + std::to_string(kMovieSeconds) + ",format=yuv420p,geq=lum='" +
                                       lum + "':cb=128:cr=128,scale=320:180:flags=neighbor",
                                   "-f", "lavfi", "-i", "aevalsrc='" + sound + "|" + sound + "':s=48000:d=" + std::to_string(kMovieSeconds),
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_range", "tv", "-g",
                                   "120", "-c:a", "aac", "-b:a", "192k", "-shortest", movie.string()},
                                  {}, 120s);
    if (!made || made->status != 0) {
        ADD_FAILURE() << "ffmpeg could not make the movie: " << (made ? made->err : "did not run");
        return {};
    }
    return movie;
}

// One slide with a title: a still picture the program keeps drawing.
fs::path titleDeck() {
    using namespace sorrelin::test;
    auto deck = PackageBuilder::deck({textShape(2, {}, xfrm(457200, 457200, 8229600, 1143000), para("Quarterly review"))});
    return deck.write("lipsync-title.pptx");
}

// Where a piece lies in a picture, in pixels: its middle half, clear of borders and corners.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};
Region middleOf(const LayoutPiece& piece, int width, int height) {
    // Unit rectangles have their origin at the bottom left.
    const double left = piece.rect.x * width, top = (1.0 - piece.rect.y - piece.rect.height) * height;
    const double w = piece.rect.width * width, h = piece.rect.height * height;
    Region r;
    r.x = static_cast<int>(left + w / 4) & ~1;
    r.y = static_cast<int>(top + h / 4) & ~1;
    r.width = static_cast<int>(w / 2) & ~1;
    r.height = static_cast<int>(h / 2) & ~1;
    return r;
}

std::optional<LayoutPiece> mediaPiece(const ShowJob& job) {
    for (const auto& piece : job.pieces)
        if (piece.fill == StageFill::media()) return piece;
    return std::nullopt;
}

// The time and mean luma of each picture's region, as ffmpeg decodes the file.
std::vector<std::pair<double, double>> regionLevels(const fs::path& file, const Region& r) {
    std::vector<std::pair<double, double>> out;
    const std::string crop = "crop=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":" + std::to_string(r.x) +
                             ":" + std::to_string(r.y) + ",scale=32:32,showinfo";
    auto log = ChildProcess::run({"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-i", file.string(), "-map", "0:v:0",
                                  "-vf", crop, "-f", "null", "-"},
                                 {}, 600s);
    if (!log) return out;
    static const std::regex frame(R"(pts_time:\s*([-0-9.]+).*?mean:\[(\d+))");
    for (auto it = std::sregex_iterator(log->err.begin(), log->err.end(), frame); it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return out;
}

// The file's first sound track as mono samples on its own timeline from 0.
std::vector<float> soundOf(const fs::path& file) {
    auto pcm = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-af",
                                  "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"},
                                 {}, 600s);
    std::vector<float> samples;
    if (!pcm || pcm->status != 0) return samples;
    samples.resize(pcm->out.size() / sizeof(float));
    std::memcpy(samples.data(), pcm->out.data(), samples.size() * sizeof(float));
    return samples;
}

// Where each beep starts: the first sample above half the loudest, then nothing for a second.
std::vector<double> beepOnsets(const std::vector<float>& samples) {
    float loudest = 0;
    for (float s : samples) loudest = std::max(loudest, std::fabs(s));
    std::vector<double> onsets;
    if (loudest < 0.2f) return onsets;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > loudest / 2) {
            onsets.push_back(static_cast<double>(i) / 48000);
            i += 48000;
        }
    return onsets;
}

// Where each flash starts: every picture caught on the ramp tells how long ago it began from
// its brightness between the file's black and white; the pictures of one ramp agree.
struct Flashes {
    std::vector<double> onsets;
    std::string levels;  // black, white and each ramp's rise per second, for a failure to tell
};

Flashes flashOnsets(const std::vector<std::pair<double, double>>& levels) {
    Flashes out;
    std::vector<double> sorted;
    for (const auto& [t, m] : levels) sorted.push_back(m);
    if (sorted.size() < 10) return out;
    std::sort(sorted.begin(), sorted.end());
    const double black = sorted[sorted.size() / 10], white = sorted.back();
    char head[96];
    std::snprintf(head, sizeof head, "black %.0f, white %.0f, rise per second (%.2f expected):", black, white, 1.0 / kRamp);
    out.levels = head;
    if (white - black < 100) return out;
    std::vector<std::pair<double, double>> ramp;  // (time, fraction) of the open group
    std::vector<double> group;
    auto close = [&] {
        if (group.empty()) return;
        std::sort(group.begin(), group.end());
        out.onsets.push_back(group[group.size() / 2]);
        group.clear();
        // A least-squares rise: a ramp bent by the path (levels, dropped or repeated pictures)
        // shows as a rise other than the movie's.
        if (ramp.size() >= 3) {
            double st = 0, sf = 0, stt = 0, stf = 0;
            for (const auto& [t, f] : ramp) st += t, sf += f, stt += t * t, stf += t * f;
            const double n = static_cast<double>(ramp.size());
            const double rise = (n * stf - st * sf) / (n * stt - st * st);
            char one[16];
            std::snprintf(one, sizeof one, " %.2f", rise);
            out.levels += one;
        }
        ramp.clear();
    };
    for (const auto& [t, m] : levels) {
        const double f = (m - black) / (white - black);
        if (f < 0.08 || f > 0.92) continue;
        const double onset = t - f * kRamp;
        if (!group.empty() && onset - group.back() > 0.4) close();
        group.push_back(onset);
        ramp.emplace_back(t, f);
    }
    close();
    return out;
}

struct Sync {
    std::vector<double> offsets;  // beep minus flash, seconds, one per pair
    int beeps = 0, flashes = 0;
    std::string levels;
};

Sync syncOf(const fs::path& file, const Region& region) {
    Sync out;
    const Flashes found = flashOnsets(regionLevels(file, region));
    const auto& flashes = found.onsets;
    out.levels = found.levels;
    const auto beeps = beepOnsets(soundOf(file));
    out.beeps = static_cast<int>(beeps.size());
    out.flashes = static_cast<int>(flashes.size());
    for (double beep : beeps) {
        const auto nearest = std::min_element(flashes.begin(), flashes.end(),
                                              [&](double a, double b) { return std::fabs(a - beep) < std::fabs(b - beep); });
        if (nearest != flashes.end() && std::fabs(*nearest - beep) < 0.5) out.offsets.push_back(beep - *nearest);
    }
    return out;
}

std::string listed(const std::vector<double>& offsets) {
    std::string text;
    for (double o : offsets) {
        char one[16];
        std::snprintf(one, sizeof one, "%+.0f ", o * 1000);
        text += one;
    }
    return text + "ms";
}

class LipSyncStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        for (const char* program : {"ffmpeg", "ffprobe", "pipewire", "wireplumber", "pw-record"})
            if (!test::haveProgram(program)) missing = program;
        if (!missing.empty()) return;
        nginx = test::NginxRtmp::start({}, &missing);
        if (!nginx) return;
        folder = test::makeTempDir("lipsync-studio");
        pipewireError = startVirtualCamera(kWidth, kHeight);
        SlideMedia::setFolder(folder / "slide-media");
        auto& defaults = UserDefaults::standard();
        FrameBus::store(kWidth, kHeight, kFps);
        defaults.set("korvessa.output.preferred", std::to_string(kWidth) + "x" + std::to_string(kHeight));
        // The display on the left, the slide over the movie on the right.
        ShowContainer display, slide, media;
        display.id = "display";
        display.setRect({0, 0, 0.5, 1});
        display.fills = {StageFill::screen("scr1")};
        slide.id = "slide";
        slide.setRect({0.5, 0, 0.5, 0.5});
        slide.fills = {StageFill::slide()};
        media.id = "media";
        media.setRect({0.5, 0.5, 0.5, 0.5});
        media.fills = {StageFill::media()};
        ContainerSets::save({ContainerSet {"set1", "Show", {display, slide, media}}}, ContainerSets::setsKey);
        defaults.set(ContainerSets::activeKey, "set1");
        defaults.set("korvessa.record.folder", (folder / "recordings").string());
        defaults.set("korvessa.record.countdown", false);
        defaults.set("korvessa.record.iso", false);
        defaults.set(DualSettings::recordKey, true);
        defaults.set("korvessa.stream.service", "local");
        defaults.set("korvessa.stream.server", "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live");
        StreamKeys::write(StreamKeys::mainKey, "lipsync");
        defaults.set("korvessa.media.list", nlohmann::json::array());
        defaults.set("korvessa.media.index", 0);
        defaults.set("korvessa.media.crop", "0,0,1,1");
    }
    void TearDown() override {
        StudioFixture::TearDown();
        SlideMedia::setFolder({});
        nginx.reset();
    }

    std::string missing, pipewireError;
    std::unique_ptr<test::NginxRtmp> nginx;
    fs::path folder;
};

TEST_F(LipSyncStudio, EveryOutputKeepsEachBeepOnItsFlashAndTheVirtualMicrophoneHasNoHole) {
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(pipewireError, "");
    ASSERT_TRUE(startVirtualMicrophone()) << "the virtual microphone did not appear";
    const fs::path movie = flashMovie(folder);
    ASSERT_FALSE(movie.empty());

    DeckDocuments& decks = *studio().window().decks();
    studio().window().mainWindow()->showSourceTab(1);
    ASSERT_TRUE(decks.history());
    const fs::path deck = titleDeck();
    decks.history()->remember(deck);
    decks.history()->onPick(deck);
    // A presentation is read and checked off the main thread first.
    ASSERT_TRUE(settleUntil([&] { return decks.activeOfficeSession().isOpen; }, 60s)) << "the deck did not open";
    MediaLibrary& library = studio().sources().media()->liveMediaSession().deck->library;
    library.open({movie.string()}, true, false);
    ASSERT_TRUE(settleUntil([&] { return library.duration() > kMovieSeconds - 2; }, 30s)) << "the movie did not load";
    ASSERT_TRUE(settleUntil([&] { return studio().program().state().pictures->picture(StageFill::media().token()).has_value(); }, 30s));

    OutputControl& outputs = *studio().outputs().control();
    fs::create_directories(folder / "recordings");
    outputs.beginRecording();
    ASSERT_EQ(studio().outputs().recordPhase(), RecordPhase::recording);
    outputs.beginStream();
    ASSERT_TRUE(studio().outputs().streaming());
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recorder().snapshot().frames > 0; }, 60s)) << "no program frame recorded";
    ASSERT_TRUE(settleUntil([&] { return outputs.streamMeterRunning(); }, 30s)) << "the stream did not go live";
    ASSERT_TRUE(outputs.dual() && outputs.dual()->recordingOpen()) << "the vertical recording did not start";
    const auto landscape = mediaPiece(studio().program().wiring()->compositeJob());
    ASSERT_TRUE(landscape);

    library.play();
    settleUntil([] { return false; }, 500ms);
    // The virtual microphone for 30 s while the movie's tone plays.
    const fs::path heard = folder / "microphone.wav";
    test::MachineStalls stalls;
    auto reader = pipewire->spawn({"pw-record", "--target", VirtualAudioDevices::kMicrophoneUid, "--rate", "48000",
                                   "--channels", "2", "--format", "f32", heard.string()});
    ASSERT_TRUE(reader);
    ASSERT_TRUE(settleUntil([&] { return test::fileBytes(heard) > 44 + 4096; }, 20s)) << "pw-record heard nothing";
    // About when the file's 512th frame was heard: pw-record writes as the graph delivers.
    const auto listening = std::chrono::steady_clock::now();
    settleUntil([&] { return std::chrono::steady_clock::now() - listening >= 30s; }, 40s);
    reader->signal(SIGINT);
    EXPECT_TRUE(reader->waitFor(10s)) << "pw-record did not stop";
    stalls.stop();
    const auto vertical = mediaPiece(studio().program().wiring()->verticalJob());
    ASSERT_TRUE(vertical);
    const DualProgram::Size verticalSize = outputs.dual()->size();

    const fs::path mainMovie = folder / "recordings" / outputs.recordFileName();
    outputs.stopStream();
    outputs.stopRecording();
    ASSERT_TRUE(settleUntil([&] { return studio().outputs().recordPhase() == RecordPhase::idle && !outputs.dual()->recordingOpen(); }, 180s))
        << "the recordings did not finish";
    library.pause();

    // Every 10 ms of the microphone carries the tone.
    const auto samples = test::readFloatWav(heard);
    ASSERT_TRUE(samples) << "pw-record wrote no float WAV file";
    const std::size_t window = 480 * 2;
    int silent = 0, machines = 0, windows = 0;
    std::string holes;
    // The first and last second: pw-record linking and leaving.
    for (std::size_t at = 48000 * 2; at + window + 48000 * 2 <= samples->size(); at += window, ++windows) {
        float peak = 0;
        for (std::size_t i = at; i < at + window; ++i) peak = std::max(peak, std::fabs((*samples)[i]));
        if (peak >= 1e-4f) continue;
        // The file's clock against the probe's: within a second, however pw-record buffers.
        const auto when = test::MachineStalls::heard(listening, static_cast<std::int64_t>(at / 2));
        const bool machine = stalls.near(when, 1s);
        ++(machine ? machines : silent);
        // The first twenty tell where; a microphone that is mostly holes needs no more.
        if (silent + machines > 20) continue;
        char one[48];
        std::snprintf(one, sizeof one, " %.2f s%s", at / 96000.0, machine ? " (machine)" : "");
        holes += one;
    }
    std::printf("virtual microphone: %d silent 10 ms windows of the studio's and %d of the machine's in %.2f s:%s; %s\n", silent,
                machines, windows / 100.0, holes.c_str(), stalls.summary().c_str());
    EXPECT_GT(windows, 2500) << "the microphone was read for " << windows / 100.0 << " s";
    EXPECT_EQ(silent, 0) << silent << " silent 10 ms windows in " << windows / 100.0
                         << " s of the virtual microphone while real-time threads kept their time:" << holes;

    struct Output {
        const char* name;
        fs::path file;
        Region region;
    };
    const std::vector<Output> files {
        {"recording", mainMovie, middleOf(*landscape, kWidth, kHeight)},
        {"vertical recording", DualProgram::verticalMovie(mainMovie), middleOf(*vertical, verticalSize.width, verticalSize.height)},
        {"stream", nginx->recording("lipsync"), middleOf(*landscape, kWidth, kHeight)},
    };
    std::vector<double> medians;
    for (const auto& output : files) {
        SCOPED_TRACE(output.name);
        ASSERT_TRUE(fs::exists(output.file)) << output.file;
        const Sync sync = syncOf(output.file, output.region);
        std::vector<double> sorted = sync.offsets;
        std::sort(sorted.begin(), sorted.end());
        medians.push_back(sorted.empty() ? 0 : sorted[sorted.size() / 2]);
        std::printf("%s: %d beeps, %d flashes, beep minus flash: %s; %s\n", output.name, sync.beeps, sync.flashes,
                    listed(sync.offsets).c_str(), sync.levels.c_str());
        EXPECT_GE(sync.beeps, 8) << output.file;
        // A busy encoder may drop the frames of a flash; that costs a pair, not sync. Every pair
        // that is there must be within a frame.
        EXPECT_GE(sync.offsets.size(), 6u) << "too few flash/beep pairs: " << output.file;
        for (double offset : sync.offsets) EXPECT_LE(std::fabs(offset), 1.0 / kFps) << listed(sync.offsets);
    }
    // The vertical program takes the movie's pictures for the same moments as the landscape one,
    // so its sound sits on its picture as the recording's does, not up to a frame apart. Each
    // output reads its flashes through its own scaling and encoder, whose levels may round a
    // level apart (a level of the ramp is 2.7 ms of it); under load a dropped picture moves a
    // median more. A program a frame apart would put them up to 33 ms apart.
    const double level = kRamp / (235 - 16);
    EXPECT_NEAR(medians[1], medians[0], 2 * level) << "vertical recording against the recording";
}

} // namespace
} // namespace korvessa
