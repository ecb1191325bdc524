// The host side's small pieces: still file names and sizes, the still store, camera format
// lists and their rates, network texts, the quality settings and presets, the codec probe's
// reports and files, and the live badge.

#include "Korvessa/Guests/CodecProbe.hpp"
#include "Korvessa/Guests/GuestCameraFormat.hpp"
#include "Korvessa/Guests/GuestNetwork.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestStillStore.hpp"
#include "Korvessa/Guests/LivePulse.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace korvessa;
namespace Q = GuestQuality;

// The name is built from the key's UTF-8 bytes, two hex digits each: A, n, a are 41, 6e, 61, and
// the ë of the second case is the two bytes c3 ab. Hex digits hold neither dots nor slashes, so a
// key such as "../x" still names one file directly inside the store's folder.
TEST(GuestStills, FileNamesAreTheKeysBytesInHexAndNoneForAnEmptyKey) {
    GuestStillStore store("/stills");
    const std::vector<std::pair<std::string, std::string>> cases {
        {"Ana", "416e61.jpg"}, {"Zo\xc3\xab", "5a6fc3ab.jpg"}, {"../x", "2e2e2f78.jpg"}, {"a/b", "612f62.jpg"}};
    for (const auto& [key, name] : cases) EXPECT_EQ(store.file(key), std::filesystem::path("/stills") / name) << key;
    EXPECT_FALSE(store.file(""));
    // Hex doubles the length: 200 bytes become 400 digits, plus 4 for ".jpg". The usual limit for
    // one name on Linux is 255 bytes, so such a key gets no file name at all rather than a
    // shortened one that two keys could share.
    EXPECT_FALSE(store.file(std::string(200, 'k')));  // past the file system's name limit
}

TEST(GuestStills, PicturesForTheCompositorKeepTheirShapeWithEvenSides) {
    struct Case {
        int w, h;
        std::optional<GuestStillImage::Size> out;
    };
    // The longer side is brought down to 1920, then each side is made even by rounding down.
    // 3001x2001 scales to 1920x1280.2 and gives 1920x1280, while 1001x1001 is under the limit and
    // only loses its odd pixel. A side never drops below 2: 5000x2 would scale to a height of 0.77
    // and keeps 2. A source side of 1 has no even size to offer, so there is no result.
    const std::vector<Case> cases {
        {4000, 3000, GuestStillImage::Size {1920, 1440}}, {3001, 2001, GuestStillImage::Size {1920, 1280}},
        {1001, 1001, GuestStillImage::Size {1000, 1000}}, {7, 1921, GuestStillImage::Size {6, 1920}},
        {3, 3, GuestStillImage::Size {2, 2}},             {5000, 2, GuestStillImage::Size {1920, 2}},
        {1, 500, std::nullopt},                           {500, 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GuestStillImage::fittedSize(c.w, c.h, 1920), c.out) << c.w << "x" << c.h;
    test::ensureApplication();
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    // 40x30 limited to 20 gives 20x15, and evening takes the height to 14, so the buffer follows
    // the same sizing as fittedSize.
    const PixelBuffer buffer = GuestStillImage::buffer(red, 20);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.width(), 20);
    EXPECT_EQ(buffer.height(), 14);  // 15 made even
    // A picture one pixel wide has no fitted size, and the caller gets an empty buffer to test
    // for.
    EXPECT_FALSE(GuestStillImage::buffer(QImage(1, 9, QImage::Format_RGB32), 20));
}

TEST(GuestStills, AStillSurvivesARestartAsAJpegAndGoesWithRemove) {
    test::ensureApplication();
    const auto folder = test::makeTempDir("stills");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    {
        // This store lives only inside the braces, so whatever the second store returns later must
        // have come from the disk.
        GuestStillStore store(folder);
        store.save(picture, "Ana");
        store.save(picture, "");  // nothing for an empty key
        EXPECT_FALSE(store.image(""));
    }
    // Exactly one entry shows two things: the save with the empty key wrote nothing, and no
    // temporary file stays behind beside the finished still.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    std::string bytes;
    ASSERT_TRUE(Paths::readFile(folder / "416e61.jpg", bytes));
    ASSERT_GT(bytes.size(), 3u);
    // A JPEG file opens with the marker ff d8, and the ff after it begins the next marker, so this
    // checks the content and not just the extension.
    EXPECT_EQ(bytes.substr(0, 3), "\xff\xd8\xff");

    GuestStillStore again(folder);  // as after a restart
    const auto loaded = again.image("Ana");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), picture.size());
    const QColor middle = loaded->pixelColor(32, 24);
    // JPEG is lossy, so the colour is compared with a tolerance, and at the middle of the picture.
    EXPECT_NEAR(middle.red(), 200, 8);
    EXPECT_NEAR(middle.green(), 40, 8);

    // A file that holds no picture gives nothing and is not remembered.
    std::ofstream(folder / "426f62.jpg") << "not a picture";
    // 426f62 is "Bob" in hex. The failed load has to come first and on the same store: if the
    // store kept the failure, the next lookup would still find nothing after the file has been
    // replaced with real JPEG bytes.
    EXPECT_FALSE(again.image("Bob"));
    std::ofstream(folder / "426f62.jpg", std::ios::trunc) << bytes;
    EXPECT_TRUE(again.image("Bob"));

    // This store has already loaded Ana's still, so remove must drop the copy in memory as well as
    // the file. Deleting the file alone would leave image("Ana") free to answer from memory.
    again.remove("Ana");
    EXPECT_FALSE(std::filesystem::exists(folder / "416e61.jpg"));
    EXPECT_FALSE(again.image("Ana"));
    again.remove("Nobody");  // no file: quietly nothing
}

TEST(GuestStills, AStillThatCannotBeWrittenStaysInMemoryUntilTheProcessEnds) {
    test::ensureApplication();
    // A "folder" that is a plain file: no still can be written under it, whoever runs the test.
    const auto blocked = test::makeTempDir("stills-blocked") / "file";
    std::ofstream(blocked) << "x";
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    GuestStillStore store(blocked);
    // The save fails on disk without an error reaching the caller, and the picture can still be
    // read from this store. A second store on the same path has only the disk to ask and finds
    // nothing.
    store.save(picture, "Ana");
    EXPECT_TRUE(store.image("Ana"));
    EXPECT_FALSE(GuestStillStore(blocked).image("Ana"));  // after a restart
}

TEST(GuestCameraFormats, OnlyWellFormedItemsAreRead) {
    using F = GuestCameraFormat;
    // Items are split at commas and a malformed one is left out. Width and height must be above
    // zero, but the rate is taken as it stands, so @0 and @-5 are kept and callers can meet such
    // rates. One leading plus is accepted, a leading space or a capital X is not, and a doubled x
    // counts as one. Order and duplicates are preserved.
    const std::vector<std::pair<std::string, std::vector<F>>> cases {
        {"1920x1080@30,1280x720@60", {{1920, 1080, 30}, {1280, 720, 60}}},
        {"1920x1080@30,,1280x720@60", {{1920, 1080, 30}, {1280, 720, 60}}},
        {"1920x1080", {}},
        {"1920x1080@30@60", {}},
        {"1920X1080@30", {}},
        {"0x1080@30", {}},
        {"1920x1080@abc", {}},
        {" 1920x1080@30", {}},
        {"1920x1080@0", {{1920, 1080, 0}}},
        {"+1920x1080@30", {{1920, 1080, 30}}},
        {"1920x-1080@30", {}},
        {"1920x1080@-5", {{1920, 1080, -5}}},
        {"1920xx1080@30", {{1920, 1080, 30}}},
        {"+-1920x1080@30", {}},
        {"640x480@30,640x480@30", {{640, 480, 30}, {640, 480, 30}}},
        {"", {}},
    };
    for (const auto& [text, formats] : cases) EXPECT_EQ(F::parse(text), formats) << text;
}

// The steps 24, 30, 60 and 120 are offered while they lie below the camera's rate, and that rate
// itself closes the list. For 50 this gives 24, 30, 50; for 24 the step is not listed twice; for
// 15 or 0 no step fits and only the camera's own value remains, so the list is never empty in
// these cases.
TEST(GuestCameraFormats, FrameRatesOfferTheCommonStepsUpToTheCamerasOwn) {
    const std::vector<std::pair<int, std::vector<int>>> cases {
        {30, {24, 30}}, {25, {24, 25}}, {50, {24, 30, 50}}, {60, {24, 30, 60}},
        {240, {24, 30, 60, 120, 240}}, {15, {15}}, {0, {0}}, {24, {24}},
    };
    for (const auto& [fps, rates] : cases) EXPECT_EQ((GuestCameraFormat {1280, 720, fps}).frameRates(), rates) << fps;
}

TEST(GuestNetworkTexts, RatesAndTotalsReadTheSameInEveryLanguage) {
    // The unit is picked from the exact value before rounding, which is why 999,999 reads "1000
    // kbps" and not "1.0 Mbps". Units are decimal: 1,234,567 bytes are 1.2 MB.
    const std::vector<std::pair<double, std::string>> rates {
        {0, "0 kbps"}, {56'789, "57 kbps"}, {999'999, "1000 kbps"}, {1'000'000, "1.0 Mbps"}, {1'234'567, "1.2 Mbps"}};
    const std::vector<std::pair<std::uint64_t, std::string>> totals {
        {0, "Zero KB"}, {1, "1 byte"}, {999, "999 bytes"}, {1'234, "1 KB"}, {1'234'567, "1.2 MB"}, {5'000'000'000, "5.0 GB"}};
    // Arabic is included because it can bring its own digits and decimal sign, which must not show
    // up in these texts.
    for (const char* language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        UserDefaults::standard().set("korvessa.language", language);
        for (const auto& [bps, text] : rates) EXPECT_EQ(GuestNetwork::rate(bps), text) << bps;
        for (const auto& [count, text] : totals) EXPECT_EQ(GuestNetwork::bytes(count), text) << count;
    }
    UserDefaults::standard().set("korvessa.language", "en");
    // The arrows are the studio's, on the tile as in the header: up is what it sends the guest.
    GuestNetwork n {2'500'000, 56'789, 1'234'567, 999, 0, std::nullopt, std::nullopt};
    // The values received come first in the initialiser and those sent second, for rates and
    // totals alike, while the text puts the sent value first. So 56,789 stands behind the up arrow
    // and 2,500,000 behind the down arrow.
    EXPECT_EQ(n.line(), "\u2191 57 kbps   \u2193 2.5 Mbps");
    EXPECT_EQ(n.detail(), "\u2191 57 kbps   \u2193 2.5 Mbps\nSince joining: \u2191 999 bytes   \u2193 1.2 MB\n"
                          "\u2191 sent by the studio   \u2193 received by the studio");
    // Loss and round trip get a line only once they hold a value, as the shorter text above shows.
    // Loss is written with at most one decimal and no trailing zero, so 15.04 becomes 15%, and the
    // round trip is rounded to whole milliseconds.
    n.lossPercent = 15.04;
    n.roundTripMs = 312.4;
    EXPECT_EQ(n.detail(), "\u2191 57 kbps   \u2193 2.5 Mbps\nSince joining: \u2191 999 bytes   \u2193 1.2 MB\n"
                          "Packets lost: 15%\nRound trip: 312 ms\n\u2191 sent by the studio   \u2193 received by the studio");
}

// The state dot's grade of a guest's path, and what its tip says, in the interface language.
TEST(GuestNetworkTexts, LossAndRoundTripGradeThePathAndAreSaidInTheTip) {
    using H = GuestNetwork::Health;
    struct Case {
        std::optional<double> loss, roundTrip;
        H health;
        std::string tip;  // English
    };
    // The worse of the two measurements decides the grade: 9.96% loss is poor although 120 ms
    // alone would be good. Fair starts at 3% or 250 ms, with 2.94% and 249 ms still good. A
    // measurement that is absent neither lowers the grade nor gets a line in the tip.
    const std::vector<Case> cases {
        {std::nullopt, std::nullopt, H::good, "Good connection"},
        {0.4, 40, H::good, "Good connection\nPackets lost: 0.4%\nRound trip: 40 ms"},
        {2.94, 249, H::good, "Good connection\nPackets lost: 2.9%\nRound trip: 249 ms"},
        {3, std::nullopt, H::fair, "Weak connection: the picture may stutter\nPackets lost: 3%"},
        {0, 250, H::fair, "Weak connection: the picture may stutter\nPackets lost: 0%\nRound trip: 250 ms"},
        {9.96, 120, H::poor, "Poor connection: the picture freezes and breaks up\nPackets lost: 10%\nRound trip: 120 ms"},
        {std::nullopt, 500, H::poor, "Poor connection: the picture freezes and breaks up\nRound trip: 500 ms"},
        {15, 300, H::poor, "Poor connection: the picture freezes and breaks up\nPackets lost: 15%\nRound trip: 300 ms"},
    };
    UserDefaults::standard().set("korvessa.language", "en");
    for (const Case& c : cases) {
        GuestNetwork n;
        n.lossPercent = c.loss;
        n.roundTripMs = c.roundTrip;
        EXPECT_EQ(n.health(), c.health) << c.tip;
        EXPECT_EQ(n.healthText(), c.tip);
    }
    // Numbers and units as the language writes them.
    GuestNetwork n;
    n.lossPercent = 2.5;
    n.roundTripMs = 300;
    const std::vector<std::pair<const char*, std::string>> languages {
        {"de", "Schwache Verbindung: Das Bild kann ruckeln\nVerlorene Pakete: 2,5\u00A0%\nUmlaufzeit: 300 ms"},
        {"ar", ""},
    };
    for (const auto& [language, text] : languages) {
        UserDefaults::standard().set("korvessa.language", language);
        // For Arabic only the number is looked for, 2.5 in Arabic-Indic digits with the Arabic
        // decimal separator. German is compared whole, including the decimal comma and the
        // no-break space before the percent sign.
        if (std::string(language) == "ar")
            EXPECT_NE(n.healthText().find("\u0662\u066B\u0665"), std::string::npos) << n.healthText();  // 2.5 in its digits
        else
            EXPECT_EQ(n.healthText(), text);
    }
    // The defaults are shared by the whole process, so the language goes back to English for the
    // tests that run after this one.
    UserDefaults::standard().set("korvessa.language", "en");
}

TEST(GuestQualitySettings, DefaultsPresetsAndTheBitrateKeys) {
    auto& d = UserDefaults::standard();
    for (const char* key : {Q::programEdgeKey, Q::programFPSKey, Q::programKbpsKey, Q::programMbpsKey, Q::monitorKey})
        d.remove(key);
    EXPECT_EQ(Q::programBitrate(), 0);
    EXPECT_TRUE(Q::monitorEnabled());
    struct Default {
        const char* key;
        int fallback, expected;
    };
    for (const auto& c : std::vector<Default> {{Q::programEdgeKey, Q::programEdgeDefault, 1920},
                                               {Q::programFPSKey, Q::programFPSDefault, 30},
                                               {Q::cameraEdgeKey, Q::cameraEdgeDefault, 1920},
                                               {Q::keyFrameKey, Q::keyFrameDefault, 2},
                                               {Q::peakKey, Q::peakDefault, 150}})
        EXPECT_EQ(Q::value(c.key, c.fallback), c.expected) << c.key;

    d.set(Q::programEdgeKey, "big");  // not an integer: the default
    EXPECT_EQ(Q::value(Q::programEdgeKey, 1920), 1920);
    // Hearing is off only for a stored boolean false; a string such as "no" leaves it on.
    d.set(Q::monitorKey, "no");
    EXPECT_TRUE(Q::monitorEnabled());
    d.set(Q::monitorKey, false);
    EXPECT_FALSE(Q::monitorEnabled());

    // The kbps key wins over the Mbps key. With 8 Mbps stored the result is 8,000,000; adding 2500
    // kbps makes it 2,500,000. A negative kbps value gives 0 and does not fall back to the 8 Mbps
    // still stored.
    d.set(Q::programMbpsKey, 8);
    EXPECT_EQ(Q::programBitrate(), 8'000'000);
    d.set(Q::programKbpsKey, 2500);
    EXPECT_EQ(Q::programBitrate(), 2'500'000);
    d.set(Q::programKbpsKey, -10);
    EXPECT_EQ(Q::programBitrate(), 0);

    // Both keys get a nonzero value first, so the zeros expected below prove that the preset
    // writes them and does not merely leave them unset.
    d.set(Q::programAspectKey, 1);
    d.set(Q::cameraShapeKey, 2);
    Q::apply(Q::presets[2].second);
    EXPECT_EQ(std::string(Q::presets[2].first), "guest.preset.light");
    const std::vector<std::pair<const char*, int>> light {
        {Q::programEdgeKey, 1280}, {Q::programFPSKey, 30}, {Q::cameraEdgeKey, 1280}, {Q::cameraFPSKey, 30},
        {Q::programAspectKey, 0}, {Q::cameraShapeKey, 0}, {Q::peakKey, 125}, {Q::keyFrameKey, 2},
        {Q::constantKey, 1}, {Q::priorityKey, 1}, {Q::profileKey, 0}};
    for (const auto& [key, value] : light) EXPECT_EQ(d.object(key), nlohmann::json(value)) << key;
    // Both bitrate keys still held values from the steps above. The preset has to remove them, or
    // an old manual bitrate would go on overriding it.
    EXPECT_FALSE(d.contains(Q::programKbpsKey));
    EXPECT_FALSE(d.contains(Q::programMbpsKey));

    const auto choices = Q::bitrateChoices();
    ASSERT_EQ(choices.size(), 60u);
    EXPECT_EQ(choices.front(), 0.5);
    EXPECT_EQ(choices.back(), 30.0);
}

TEST(CodecProbeReports, OnlyProbeMessagesAreWrittenSortedAndIndented) {
    struct Case {
        std::string line;
        std::optional<CodecProbe::Write> write;
    };
    // Keys are sorted, the indent is two spaces and the text ends in a newline; the reports below
    // give b before a, so the order really changes.
    const std::string sorted = "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}\n";
    // The prefix must start at the first byte, and what follows must be an object of type "probe"
    // with a report. The report may be any JSON value, even a bare 7. Only a boolean true in
    // "done" selects the final file name; "yes" or a missing flag counts as partial.
    const std::vector<Case> cases {
        {R"(__KORVESSA__{"type":"probe","report":{"b":[true],"a":1}})", CodecProbe::Write {"korvessa-codec-probe.part.json", sorted}},
        {R"(__KORVESSA__{"type":"probe","report":{"b":[true],"a":1},"done":false})", CodecProbe::Write {"korvessa-codec-probe.part.json", sorted}},
        {R"(__KORVESSA__{"type":"probe","report":{"b":[true],"a":1},"done":true})", CodecProbe::Write {"korvessa-codec-probe.json", sorted}},
        {R"(__KORVESSA__{"type":"probe","report":{"b":[true],"a":1},"done":"yes"})", CodecProbe::Write {"korvessa-codec-probe.part.json", sorted}},
        {R"(__KORVESSA__{"type":"probe","report":7,"done":true})", CodecProbe::Write {"korvessa-codec-probe.json", "7\n"}},
        {R"(__KORVESSA__{"type":"probe"})", std::nullopt},
        {R"(__KORVESSA__{"type":"other","report":{}})", std::nullopt},
        {R"(__KORVESSA__{"report":{}})", std::nullopt},
        {R"( __KORVESSA__{"type":"probe","report":{}})", std::nullopt},
        {R"(__KORVESSA__[1,2])", std::nullopt},
        {R"(__KORVESSA__{not json)", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CodecProbe::reportOf(c.line), c.write) << c.line;
}

TEST(CodecProbeReports, FilesGoToThePrivateRuntimeFolderAndNeverThroughALink) {
    const auto runtime = Paths::runtimeDir();
    ASSERT_FALSE(runtime.empty());
    const auto target = test::makeTempDir("probe-victim") / "victim";
    std::ofstream(target) << "keep";
    // create_symlink throws if the name is taken, so a file left from an earlier run is cleared
    // first.
    std::filesystem::remove(runtime / CodecProbe::partName);
    std::filesystem::create_symlink(target, runtime / CodecProbe::partName);

    // Opening the existing name for writing would follow the link and overwrite the target. The
    // checks below expect the link itself to be replaced by a regular file, with "keep" untouched
    // behind it.
    ASSERT_TRUE(CodecProbe::write({CodecProbe::partName, "{}\n"}));
    std::string kept;
    ASSERT_TRUE(Paths::readFile(target, kept));
    EXPECT_EQ(kept, "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(runtime / CodecProbe::partName));
    const auto perms = std::filesystem::status(runtime / CodecProbe::partName).permissions();
    // The mode must be exactly read and write for the owner, so a permissive umask must not widen
    // it.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(CodecProbe::write({"../escape.json", "{}"}));
    // Without the variable nothing starts and nothing is written.
    ::unsetenv(CodecProbe::variable);
    // A leftover final report would make the last check fail even though nothing was written, so
    // it goes first.
    std::filesystem::remove(runtime / CodecProbe::finalName);
    CodecProbe::runIfRequested();
    EXPECT_FALSE(std::filesystem::exists(runtime / CodecProbe::finalName));
}

TEST(LivePulseBadge, OneBadgeFollowsItsWearerAndLetsClicksThrough) {
    test::ensureApplication();
    QPushButton view("x");
    view.resize(120, 40);
    setLivePulse(&view, false);
    EXPECT_EQ(livePulseOf(&view), nullptr);  // off with no badge makes nothing

    setLivePulse(&view, true, Qt::green);
    LivePulseView* badge = livePulseOf(&view);
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->running());
    EXPECT_EQ(badge->starts(), 1);
    setLivePulse(&view, true, Qt::green);  // again: the same badge, animations restarted
    EXPECT_EQ(view.findChildren<LivePulseView*>().size(), 1);
    // Switching on while already on is not a no-op: each such call counts as a new start and sets
    // the ring's time back to 0.
    EXPECT_EQ(badge->starts(), 2);
    setLivePulse(&view, true, QColor("orange"));
    EXPECT_EQ(badge->color(), QColor("orange"));
    EXPECT_EQ(badge->starts(), 3);
    EXPECT_EQ(badge->ringTime(), 0);
    setLivePulse(&view, false);
    EXPECT_FALSE(badge->running());
    EXPECT_FALSE(badge->isVisibleTo(&view));
    setLivePulse(&view, true);
    // Switching off hides the badge but keeps it, so a pointer to it stays valid through off and
    // on for as long as the wearer lives.
    EXPECT_EQ(livePulseOf(&view), badge);

    // Sizes: the outline follows the wearer, the dot sits 1 point inside the top-right corner.
    view.show();
    // The ring is inset 0.8 on every side and its corner radius is 8, capped at half the ring's
    // height: at height 18 half is 8.2, so 8 stands, and at height 12 it is 10.4 / 2 = 5.2. The
    // view is shown beforehand because Qt holds back resize events for a hidden widget.
    for (const auto& [w, h, radius] : std::vector<std::tuple<int, int, double>> {{120, 40, 8}, {60, 24, 8}, {60, 18, 8}, {60, 12, 5.2}}) {
        view.resize(w, h);
        EXPECT_EQ(badge->geometry(), view.rect());
        EXPECT_EQ(badge->ringRect(), QRectF(0.8, 0.8, w - 1.6, h - 1.6));
        EXPECT_NEAR(badge->ringRadius(), radius, 1e-9) << h;
        EXPECT_EQ(badge->dotRect(), QRectF(w - 8, 1, 7, 7));
    }

    // A click lands on the wearer.
    int clicks = 0;
    QObject::connect(&view, &QPushButton::clicked, [&] { ++clicks; });
    // The view is 60 wide here, so the click at x 56, y 4 falls inside the dot, which spans 52 to
    // 59 across and 1 to 8 down.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.width() - 4, 4));
    EXPECT_EQ(clicks, 1);
    // QTest hands the click straight to the view, so this attribute is what covers real clicks,
    // where Qt picks the widget under the pointer.
    EXPECT_TRUE(badge->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Inside a window the swelling outline is drawn by a sibling over the wearer with room for the
// widest swell, so the wearer's edge does not clip it; it follows the wearer and goes with it.
TEST(LivePulseBadge, TheSwellingOutlineIsNotClippedByTheWearer) {
    test::ensureApplication();
    QWidget window;
    window.resize(400, 300);
    auto* view = new QPushButton("x", &window);
    view->setGeometry(100, 100, 120, 40);
    window.show();
    setLivePulse(view, true);
    LivePulseView* badge = livePulseOf(view);
    ASSERT_NE(badge, nullptr);
    QWidget* halo = badge->halo();
    ASSERT_NE(halo, nullptr);
    EXPECT_EQ(halo->parentWidget(), &window);
    EXPECT_TRUE(halo->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Works out the ring at 1.35 times its size about its own centre, in the window's coordinates.
    // For the 120x40 view at 100,100 the ring is 118.4x38.4 and swells to about 159.8x51.8, some
    // 20 points past the view on the left and right. It reads the positions on each call, so it
    // also serves after the move.
    auto swollen = [&] {
        const QRectF ring = badge->ringRect().translated(view->pos());
        const QPointF centre = ring.center();
        return QRectF(centre - QPointF(ring.width(), ring.height()) * 1.35 / 2, ring.size() * 1.35);
    };
    EXPECT_TRUE(QRectF(halo->geometry()).contains(swollen()));
    EXPECT_TRUE(halo->isVisible());
    view->setGeometry(20, 30, 200, 60);
    EXPECT_TRUE(QRectF(halo->geometry()).contains(swollen()));
    setLivePulse(view, false);
    EXPECT_FALSE(halo->isVisible());
    // The halo is the window's child, so Qt's ownership does not delete it along with the view.
    // The pointer must be null right after the delete, which rules out a deletion left to the
    // event loop.
    QPointer<QWidget> gone = halo;
    delete view;
    EXPECT_TRUE(gone.isNull());
}
