// Live portrait settings, the delay probe, the catalogue, memory pressure readings and the
// socket messages: everything that needs no helper process.

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "KorvessaCore/Portrait/MemoryPressure.hpp"
#include "KorvessaCore/Portrait/PortraitCatalog.hpp"
#include "KorvessaCore/Portrait/PortraitDelayProbe.hpp"
#include "KorvessaCore/Portrait/PortraitProtocol.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>

using namespace korvessa;
namespace P = PortraitProtocol;

namespace {

// The count covers only posts delivered while work() runs, so a post delivered after it returns
// would be missed. The lambda holds posts by reference, so it must not run once this function has
// returned.
int countPosts(const std::function<void()>& work) {
    int posts = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(LivePortraitPrefs::didChangeNotification, nullptr, nullptr,
                                                                    [&](const Notification&) { ++posts; });
    work();
    return posts;
}

} // namespace

TEST(LivePortraitPrefs, ReadsAndWritesStayInTheirSets) {
    auto& d = UserDefaults::standard();
    struct Case {
        const char* key;
        nlohmann::json stored;
        std::function<nlohmann::json()> read;
        nlohmann::json expected;
    };
    const auto delay = [] { return nlohmann::json(LivePortraitPrefs::audioDelayMs()); };
    const auto drive = [] { return nlohmann::json(LivePortraitPrefs::maxDrive()); };
    const auto profile = [] { return nlohmann::json(LivePortraitPrefs::profile()); };
    const auto infer = [] { return nlohmann::json(LivePortraitPrefs::inferPerSecond()); };
    // Bad values come in two kinds, and the getters treat them differently. A number out of range
    // is clamped for the rate and the delay (2 reads as 4, 50 as 20, 9000 as 3000), while a size
    // or profile outside its set falls back to 192 or "turbo". A value of the wrong JSON type
    // gives the fallback even if its text looks right: "384" reads as 192 and "12" as 0.
    const std::vector<Case> reads = {
        {LivePortraitPrefs::maxDriveKey, 200, drive, 192},     {LivePortraitPrefs::maxDriveKey, 256, drive, 256},
        {LivePortraitPrefs::maxDriveKey, "384", drive, 192},   {LivePortraitPrefs::profileKey, "fast", profile, "turbo"},
        {LivePortraitPrefs::profileKey, "ultra", profile, "ultra"}, {LivePortraitPrefs::profileKey, 3, profile, "turbo"},
        {LivePortraitPrefs::inferKey, 2, infer, 4.0},          {LivePortraitPrefs::inferKey, 50, infer, 20.0},
        {LivePortraitPrefs::inferKey, "x", infer, 6.0},        {LivePortraitPrefs::audioDelayKey, -4, delay, 0.0},
        {LivePortraitPrefs::audioDelayKey, 9000, delay, 3000.0}, {LivePortraitPrefs::audioDelayKey, "12", delay, 0.0},
    };
    for (const auto& c : reads) {
        // Writing to the defaults directly gets past the setters, so the getters alone have to
        // cope with the stored value.
        d.set(c.key, c.stored);
        EXPECT_EQ(c.read(), c.expected) << c.key << " stored as " << c.stored;
    }
    // A missing key reads as 6.0, the same as an unreadable value, and not as the lower limit 4.0.
    d.remove(LivePortraitPrefs::inferKey);
    EXPECT_EQ(LivePortraitPrefs::inferPerSecond(), 6.0);

    LivePortraitPrefs::setAudioDelayMs(123.5);
    // This looks at the stored value, not the getter, so it proves that 123.5 is already rounded
    // to 124 when it is written.
    EXPECT_EQ(d.object(LivePortraitPrefs::audioDelayKey), nlohmann::json(124.0));
    LivePortraitPrefs::setAudioDelayMs(-5);
    EXPECT_EQ(LivePortraitPrefs::audioDelayMs(), 0.0);
    LivePortraitPrefs::setAudioDelayMs(5000);
    EXPECT_EQ(LivePortraitPrefs::audioDelayMs(), 3000.0);
    LivePortraitPrefs::setAudioDelayMs(NAN);
    EXPECT_EQ(LivePortraitPrefs::audioDelayMs(), 0.0);
    // 300 is not in the set. The setter stores 192 itself, so other readers of the key never see
    // the 300.
    LivePortraitPrefs::setMaxDrive(300);
    EXPECT_EQ(d.object(LivePortraitPrefs::maxDriveKey), nlohmann::json(192));
    LivePortraitPrefs::setProfile("fast");
    EXPECT_EQ(d.string(LivePortraitPrefs::profileKey), "turbo");
    LivePortraitPrefs::setInferPerSecond(NAN);
    // NaN passed to the setter ends at the lower limit 4.0, unlike a missing or non-numeric stored
    // value, which reads as 6.0.
    EXPECT_EQ(LivePortraitPrefs::inferPerSecond(), 4.0);
}

TEST(LivePortraitPrefs, EveryWriteIsAnnouncedEvenWithoutAChange) {
    // Storing 256 first makes the setMaxDrive(256) inside the counted block a repeat of the same
    // value. The other three setters write back what their getters return, so the test does not
    // depend on what earlier tests left in the defaults.
    LivePortraitPrefs::setMaxDrive(256);
    EXPECT_EQ(countPosts([] {
                  LivePortraitPrefs::setMaxDrive(256);
                  LivePortraitPrefs::setProfile(LivePortraitPrefs::profile());
                  LivePortraitPrefs::setAudioDelayMs(LivePortraitPrefs::audioDelayMs());
                  LivePortraitPrefs::setInferPerSecond(LivePortraitPrefs::inferPerSecond());
              }),
              4);
}

// ---- Delay probe --------------------------------------------------------------------------------

TEST(PortraitDelayProbe, Helpers) {
    // The input need not be sorted. The result is one of the given values and is not interpolated:
    // 0.2 over 1 to 10 gives 2, where linear interpolation would give 2.8. An empty list gives 0.
    EXPECT_EQ(PortraitDelayProbe::percentile({3, 1, 2}, 0.5), 2);
    EXPECT_EQ(PortraitDelayProbe::percentile({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.2), 2);
    EXPECT_EQ(PortraitDelayProbe::percentile({}, 0.5), 0);
    const double m = NAN;
    // NaN marks a bin without a sample. The leading gap takes the first known value (2), the gap
    // between 2 and 8 is filled in even steps (4, 6), and the trailing gap repeats the last known
    // value (8). With nothing known at all, every bin becomes 0.
    std::vector<double> v = {m, 2, m, m, 8, m};
    PortraitDelayProbe::fill(v);
    EXPECT_EQ(v, (std::vector<double> {2, 2, 4, 6, 8, 8}));
    std::vector<double> none = {m, m};
    PortraitDelayProbe::fill(none);
    EXPECT_EQ(none, (std::vector<double> {0, 0}));
    // The centre value has a weight of one half, so 4 between two zeros becomes 2. The end values
    // stay as they are, and a series of two has only ends, so it comes back unchanged.
    EXPECT_EQ(PortraitDelayProbe::smooth({0, 4, 0}), (std::vector<double> {0, 2, 0}));
    EXPECT_EQ(PortraitDelayProbe::smooth({1, 5}), (std::vector<double> {1, 5}));
    // A constant series has no spread to scale by, so the result is empty, just as for a series
    // with no values.
    EXPECT_FALSE(PortraitDelayProbe::normalized({3, 3, 3}));
    EXPECT_FALSE(PortraitDelayProbe::normalized({}));
}

namespace {

// Voice bursts at irregular places; the motion repeats them `lagBins` × 0.1 s later.
struct Recording {
    std::vector<PortraitDelayProbe::AudioSample> audio;
    std::vector<PortraitDelayProbe::VideoSample> video;
};

// Builds 10 s of audio as 100 bins of 0.1 s with four samples each, and 13.5 s of video with one
// sample per bin. The video runs longer so that delayed motion still fits: with a lag of 12, the
// last burst at bin 96 shows up at video bin 108.
Recording speech(double start, int lagBins, float loud = 0.2f) {
    // The spacing is uneven so that one shift fits clearly better than the rest. Evenly spaced
    // bursts would match again at each multiple of their period.
    const std::vector<int> bursts = {3, 4, 5, 11, 12, 20, 21, 22, 23, 31, 38, 39, 47, 48, 49, 57, 64, 65, 72, 80, 81, 82, 90, 96};
    Recording r;
    for (int k = 0; k < 100; ++k) {
        const bool on = std::find(bursts.begin(), bursts.end(), k) != bursts.end();
        for (int i = 0; i < 4; ++i) r.audio.push_back({start + k * 0.1 + i * 0.025, on ? loud : 0.001f});
    }
    for (int k = 0; k < 135; ++k) {
        // Video bin k shows the voice from lagBins earlier: with a lag of 3, the burst at bin 3
        // moves video bin 6. Bins before the lag has passed have no voice behind them and stay
        // still.
        const int voiceBin = k - lagBins;
        const bool on = voiceBin >= 0 && std::find(bursts.begin(), bursts.end(), voiceBin) != bursts.end();
        // The extra 0.05 s puts the sample in the middle of its bin, where floating point rounding
        // cannot push it into a neighbour.
        r.video.push_back({start + k * 0.1 + 0.05, on ? 9.0 : 1.0});
    }
    return r;
}

} // namespace

TEST(PortraitDelayProbe, FindsTheLagOfTheMotionBehindTheVoice) {
    struct Case {
        int lagBins;
        int expectedMs;
    };
    // Zero is included because the best match then sits at the very edge of the lags, with no
    // smaller lag beside it. The start of 100.0 shows that sample times are taken relative to the
    // start passed to solve().
    for (const Case c : {Case {3, 300}, Case {0, 0}, Case {12, 1200}}) {
        const auto r = speech(100.0, c.lagBins);
        const auto outcome = PortraitDelayProbe::solve(100.0, r.audio, r.video);
        ASSERT_TRUE(std::holds_alternative<PortraitDelayProbe::Measured>(outcome)) << c.lagBins;
        const auto measured = std::get<PortraitDelayProbe::Measured>(outcome);
        // The parabola through the peak moves it off the bin when the fall-off is uneven.
        EXPECT_NEAR(measured.delayMs, c.expectedMs, 30) << c.lagBins;
        // The delay is reported in steps of 10 ms, although the bins are 100 ms wide.
        EXPECT_EQ(measured.delayMs % 10, 0);
        EXPECT_GT(measured.score, 0.4);
    }
}

TEST(PortraitDelayProbe, SilenceTooFewMotionSamplesAndFlatMotionFail) {
    using F = PortraitDelayProbe::Failure;
    // The bursts reach 0.0029, nearly three times the 0.001 between them, and still count as
    // silence. Contrast alone is therefore not enough for a voice.
    auto quiet = speech(0, 3, 0.0029f);
    EXPECT_EQ(std::get<F>(PortraitDelayProbe::solve(0, quiet.audio, quiet.video)), F::noVoice);
    auto few = speech(0, 3);
    // The first 19 samples still contain motion, at bins 6 to 8, 14 and 15, so the series is not
    // flat; there are just too few samples.
    few.video.resize(19);
    EXPECT_EQ(std::get<F>(PortraitDelayProbe::solve(0, few.audio, few.video)), F::noMotion);
    auto flat = speech(0, 3);
    // Here the number of samples is sufficient, but constant energy gives nothing to line up with
    // the voice. It is reported with the same failure as too few samples.
    for (auto& s : flat.video) s.energy = 4;
    EXPECT_EQ(std::get<F>(PortraitDelayProbe::solve(0, flat.audio, flat.video)), F::noMotion);
    // Samples outside the windows count for nothing: motion only after 13.5 s is too few.
    auto late = speech(0, 3);
    for (auto& s : late.video) s.t += 13.5;
    EXPECT_EQ(std::get<F>(PortraitDelayProbe::solve(0, late.audio, late.video)), F::noMotion);
}

TEST(PortraitDelayProbe, RecordsOnlyBetweenBeginAndFinish) {
    PortraitDelayProbe probe;
    // These two samples arrive before begin(), so they must not become part of the recording.
    probe.addAudio(1, 0.5f);
    probe.addVideo(1, 5);
    const auto r = speech(50, 4);
    // The start has to be on the same clock as the sample times, which is why it equals the start
    // given to speech().
    probe.begin(50);
    for (const auto& a : r.audio) probe.addAudio(a.t, a.rms);
    for (const auto& v : r.video) probe.addVideo(v.t, v.energy);
    const auto outcome = probe.finish();
    ASSERT_TRUE(std::holds_alternative<PortraitDelayProbe::Measured>(outcome));
    EXPECT_NEAR(std::get<PortraitDelayProbe::Measured>(outcome).delayMs, 400, 30);
    probe.addVideo(60, 3);  // after finish: ignored, the result stays
    // The recording has already ended here, so this also runs cancel() with nothing left to
    // cancel.
    probe.cancel();
}

// ---- Catalogue ----------------------------------------------------------------------------------

TEST(PortraitCatalog, SeedsDemosListsImportsAndRemovesUserPortraits) {
    const auto folder = test::makeTempDir("portraits");
    const auto demos = test::makeTempDir("demos");
    // The first folder holds the portraits in use, the second the demos that are copied into it.
    // The setting is static and outlives the test, so it is reset at the end.
    PortraitCatalog::setFoldersForTesting(folder, demos);
    EXPECT_TRUE(PortraitCatalog::presets().empty());
    EXPECT_TRUE(PortraitCatalog::userPortraits().empty());

    QImage wide(300, 100, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    for (int x = 100; x < 200; ++x)
        for (int y = 0; y < 100; ++y) wide.setPixel(x, y, qRgb(0, 0, 255));
    // PNG data is written under a .jpg name. PNG is lossless, so the colours stay exact, and
    // reading the picture back depends on its content rather than its suffix.
    ASSERT_TRUE(wide.save(QString::fromStdString((demos / "demo-b.jpg").string()), "PNG"));
    // The earlier call with an empty demo folder has not used up the seeding: a demo added since
    // is picked up now. The path checked below is the copy in the portrait folder, not the demo
    // itself.
    const auto presets = PortraitCatalog::presets();
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].id, "demo-b");
    EXPECT_EQ(presets[0].path, (folder / "demo-b.jpg").string());

    const auto source = demos / "Photo.JPEG";
    std::filesystem::copy_file(demos / "demo-b.jpg", source);
    const auto a = PortraitCatalog::importUserPortrait(source);
    ASSERT_TRUE(a);
    // The import lowers the case of the extension. The name is compared by length only, since the
    // eight characters after "user-" are not fixed.
    EXPECT_EQ(a->extension(), ".jpeg");
    EXPECT_EQ(a->filename().string().size(), std::string("user-12345678.jpeg").size());
    // Of these four files only the two user-AB ones count as user portraits. portrait.jpg lacks
    // the "user-" prefix and .user-hidden.jpg starts with a dot. Together with the import that
    // makes three.
    std::ofstream(folder / "portrait.jpg") << "x";
    std::ofstream(folder / ".user-hidden.jpg") << "x";
    std::ofstream(folder / "user-AB.jpg") << "x";
    std::ofstream(folder / "user-AB.png") << "x";
    auto users = PortraitCatalog::userPortraits();
    ASSERT_EQ(users.size(), 3u);
    // The id is the file name without its extension, so two files can share one id.
    EXPECT_EQ(std::count_if(users.begin(), users.end(), [](const auto& u) { return u.id == "user-AB"; }), 2);
    EXPECT_TRUE(std::is_sorted(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.path < b.path; }));

    // An id without the "user-" prefix is ignored, which keeps the demos from being deleted this
    // way.
    PortraitCatalog::removeUserPortrait("demo-b");
    EXPECT_TRUE(std::filesystem::exists(folder / "demo-b.jpg"));
    // Removal takes every file with the id, here both the .jpg and the .png, so three portraits
    // become one.
    PortraitCatalog::removeUserPortrait("user-AB");
    users = PortraitCatalog::userPortraits();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].path, a->string());

    // A 300 × 100 picture at 72: scaled to 216 × 72, its middle third shows.
    const auto thumb = PortraitCatalog::thumbnail(folder / "demo-b.jpg", 72);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), QSize(72, 72));
    // The blue third covers x 72 to 143 of the scaled picture, which is 0 to 71 of the thumbnail.
    // The probes at 2 and 69 keep off the borders, where scaling can blend in some red.
    for (const int x : {2, 36, 69}) EXPECT_GT(qBlue(thumb->pixel(x, 36)), 200) << x;
    // The file holds just the letter x, so it cannot be decoded and the thumbnail is empty.
    EXPECT_FALSE(PortraitCatalog::thumbnail(folder / "portrait.jpg", 72));
    PortraitCatalog::setFoldersForTesting({}, {});
}

// ---- Memory pressure and model manifests --------------------------------------------------------

TEST(MemoryPressure, ReadingsAndLevels) {
    using L = MemoryPressure::Level;
    struct Case {
        const char* text;
        std::optional<L> level;
    };
    const std::vector<Case> cases = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=1\n", L::none},
        {"some avg10=12.50 avg60=1.00 avg300=0.00 total=1\nfull avg10=3.00 avg60=0.00 avg300=0.00 total=1\n", L::warning},
        {"some avg10=40.00 avg60=1.00 avg300=0.00 total=1\nfull avg10=11.00 avg60=0.00 avg300=0.00 total=1\n", L::critical},
        {"garbage", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reading = MemoryPressure::parse(c.text);
        // Comparing has_value() first means that *c.level below is read only when the case has a
        // level. Unreadable text gives no reading at all, which is different from the level none.
        ASSERT_EQ(reading.has_value(), c.level.has_value()) << c.text;
        if (reading) {
            EXPECT_EQ(MemoryPressure::level(*reading), *c.level) << c.text;
        }
    }
}

TEST(MemoryPressure, ReportsEachEpisodeOnceWhenItStartsOrWorsens) {
    const auto file = test::makeTempDir("psi") / "memory";
    // The temporary stream is closed at the end of the statement, so the new text is in the file
    // before settle() starts to wait.
    auto write = [&](double some, double full) {
        std::ofstream(file) << "some avg10=" << some << " avg60=0 avg300=0 total=1\nfull avg10=" << full
                            << " avg60=0 avg300=0 total=1\n";
    };
    write(0, 0);
    // The test thread is asleep when events arrive, so the callback runs on another thread and
    // events needs a lock.
    std::mutex m;
    std::vector<std::string> events;
    {
        MemoryPressure watch([&](const std::string& e) { std::lock_guard hold(m); events.push_back(e); }, file,
                             std::chrono::milliseconds(20));
        // 200 ms is ten of the 20 ms polling intervals, enough for a change in the file to be
        // noticed.
        auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
        settle();
        write(20, 0);
        settle();
        // The second wait leaves the pressure at 20 for many more polls, which must not produce
        // another warning.
        settle();
        write(50, 30);
        settle();
        // Falling back to zero reports nothing itself but ends the episode. That is why the later
        // 15 is a new warning, although it is lower than the earlier 20.
        write(0, 0);
        settle();
        write(15, 0);
        settle();
    }
    // events is read here without the lock, which relies on the watcher having been destroyed at
    // the end of the block above.
    EXPECT_EQ(events, (std::vector<std::string> {"warning", "critical", "warning"}));
}

TEST(LivePortraitWeights, ManifestsAreReadStrictlyAndPathsStayInside) {
    const std::string good = R"({"version": 1, "total_bytes": 1000, "files": [
        {"path": "liveportrait_mlx/a.npz", "bytes": 600, "sha256": "AB"}, {"path": "b", "bytes": 400, "sha256": "cd"}]})";
    const auto manifest = LivePortraitWeights::parseManifest(good);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->totalBytes, 1000);
    ASSERT_EQ(manifest->files.size(), 2u);
    // The checksum is kept as written, in capitals here, so the comparison in fileValid() has to
    // ignore case.
    EXPECT_EQ(manifest->files[0], (LivePortraitWeights::RemoteFile {"liveportrait_mlx/a.npz", 600, "AB"}));
    // One bad entry rejects the whole manifest. "x/../../a" is there because it starts inside the
    // folder and only then climbs out of it, so checking the start of the path would not be
    // enough.
    for (const char* bad : {
             R"({"total_bytes": 1, "files": []})",
             R"({"version": "1", "total_bytes": 1, "files": []})",
             R"({"version": 1, "total_bytes": 1, "files": [{"path": "a", "bytes": 1}]})",
             R"({"version": 1, "total_bytes": 1, "files": [{"path": "../a", "bytes": 1, "sha256": "x"}]})",
             R"({"version": 1, "total_bytes": 1, "files": [{"path": "x/../../a", "bytes": 1, "sha256": "x"}]})",
             R"({"version": 1, "total_bytes": 1, "files": [{"path": "/etc/a", "bytes": 1, "sha256": "x"}]})",
             R"({"version": 1, "total_bytes": 1, "files": [{"path": "", "bytes": 1, "sha256": "x"}]})",
             "<html>not found</html>",
         })
        EXPECT_FALSE(LivePortraitWeights::parseManifest(bad)) << bad;
    // An empty file list is valid in itself, so the rejected texts above with no files fail for
    // their version.
    EXPECT_TRUE(LivePortraitWeights::parseManifest(R"({"version": 1, "total_bytes": 0, "files": []})"));

    const auto folder = test::makeTempDir("weights-files");
    std::ofstream(folder / "abc") << "abc";
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(LivePortraitWeights::sha256File(folder / "abc"), digest);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(LivePortraitWeights::fileValid(folder / "abc", upper, 3));
    // The digest is right but the expected size is 4 and the file has 3 bytes: both must match. A
    // missing file is simply invalid and raises no error.
    EXPECT_FALSE(LivePortraitWeights::fileValid(folder / "abc", digest, 4));
    EXPECT_FALSE(LivePortraitWeights::fileValid(folder / "missing", digest, 3));
    std::filesystem::create_directories(folder / "liveportrait_mlx");
    // Three files that hold only "x" already count as progress, so partialProgress() goes by
    // presence and not by content. 0.375 is 3/8.
    for (int i = 0; i < 3; ++i) std::ofstream(folder / "liveportrait_mlx" / LivePortraitWeights::humanFiles[i]) << "x";
    EXPECT_DOUBLE_EQ(LivePortraitWeights::partialProgress(folder), 0.375);
    EXPECT_FALSE(LivePortraitWeights::humanFilesPresent(folder));
}

// ---- Socket messages ----------------------------------------------------------------------------

TEST(PortraitProtocol, MessagesAreReadWhole) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        // Tells a peer that hangs up in the middle of a message from one that stays connected and
        // sends nothing more.
        bool closeAfter;
        std::optional<std::string> error;  // code
    };
    // A header is four magic characters, one type byte and the payload length with the high byte
    // first.
    auto header = [](std::string magic, std::uint8_t type, std::uint32_t length) {
        std::vector<std::uint8_t> b(magic.begin(), magic.end());
        b.push_back(type);
        P::putBE(b, length);
        return b;
    };
    // The oversized message is a header only, on a socket that stays open. It must be refused from
    // its length alone: waiting for the payload would run into the timeout and give socketError
    // instead of protocolError.
    std::vector<Case> cases = {
        {"empty ok", header("KLP1", 0, 0), false, std::nullopt},
        {"bad magic 1", header("XLP1", 0, 0), false, "portrait.protocolError"},
        {"bad magic 4", header("KLP2", 0, 0), false, "portrait.protocolError"},
        {"over 64 MiB", header("KLP1", 10, P::maxPayload + 1), false, "portrait.protocolError"},
        {"short header", {'K', 'L', 'P'}, true, "portrait.socketError"},
        {"short payload", header("KLP1", 1, 10), true, "portrait.socketError"},
        {"silent peer", {}, false, "portrait.socketError"},
    };
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // Without a timeout the silent peer case would block in receive() forever.
        P::setTimeouts(pair[0], 200);
        ASSERT_EQ(::write(pair[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        if (c.closeAfter) ::close(pair[1]);
        const auto message = P::receive(pair[0]);
        // A message that was received maps to an empty optional, which equals the nullopt of the
        // case without an error.
        EXPECT_EQ(message ? std::optional<std::string>() : message.error().code, c.error) << c.name;
        ::close(pair[0]);
        // Closing a descriptor twice could hit an unrelated one that has since been given the same
        // number.
        if (!c.closeAfter) ::close(pair[1]);
    }
}

TEST(PortraitProtocol, ExactlySixtyFourMiBIsAcceptedAndWritesToAGonePeerFail) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<std::uint8_t> payload(P::maxPayload, 7);
    // The payload is far larger than a socket buffer, so send() blocks until the other end reads.
    // Sending and receiving on one thread would hang.
    std::thread writer([&] { EXPECT_TRUE(P::send(pair[1], P::rspFrame, payload)); });
    const auto message = P::receive(pair[0]);
    // The join has to come before the ASSERT, which returns from the test on failure: destroying a
    // thread that is still joinable ends the program.
    writer.join();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, P::rspFrame);
    EXPECT_EQ(message->payload.size(), P::maxPayload);
    ::close(pair[0]);
    // No SIGPIPE: the write reports the gone peer.
    const auto sent = P::send(pair[1], P::cmdPing, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, "portrait.socketError");
    ::close(pair[1]);
}

TEST(PortraitProtocol, FrameBodiesMustMatchTheirSize) {
    // Four bytes per pixel, so a 2 × 3 picture needs exactly 24.
    const std::vector<std::uint8_t> pixels(2 * 3 * 4, 9);
    const auto good = P::parsePicture(P::framePayload(2, 3, pixels));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->bgra, pixels);
    // 256 × 256 needs 262144 bytes, and only 1000 follow.
    const auto bad = P::parsePicture(P::framePayload(256, 256, std::vector<std::uint8_t>(1000)));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail, "bad frame body 256x256 bytes=1000");
    // An empty body does match 0 × 5 pixels, so a zero side has to be refused separately. The
    // seven bytes on the next line are too few to hold two 32-bit sides.
    EXPECT_FALSE(P::parsePicture(P::framePayload(0, 5, {})));
    EXPECT_FALSE(P::parsePicture(std::vector<std::uint8_t>(7)));
    // A product too large to represent is a mismatch, not an overflow.
    EXPECT_FALSE(P::parsePicture(P::framePayload(0xFFFFFFFFu, 0xFFFFFFFFu, pixels)));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it, so the fallback text is
    // returned.
    EXPECT_EQ(P::textOr(std::vector<std::uint8_t> {0xC3, 0x28}, "frame failed"), "frame failed");
    EXPECT_EQ(P::textOr(std::vector<std::uint8_t> {'n', 'o'}, "frame failed"), "no");
}

TEST(PortraitTexts, TheSlowStartHintNamesTheProfileAsTheMenuShowsIt) {
    // The hint sends the user to the lighter engine mode; it must use that mode's own label.
    for (AppLanguage language : AppLanguage::allCases()) {
        const std::string label = L10n::text(language, "settings.portrait.profile.speed");
        // The name is the part before the dash. If a translation has no dash, find() returns npos
        // and the whole label is used.
        const std::string name = label.substr(0, label.find(" \u2014 "));
        // An empty name would be found in any text, so the check below would pass without proving
        // anything.
        ASSERT_FALSE(name.empty()) << language.rawValue();
        EXPECT_NE(L10n::text(language, "settings.portrait.test.slow").find(name), std::string::npos)
            << language.rawValue() << ": " << name;
    }
}
