// The shell's shared operations: source placement, people mirroring, output utilities,
// recording texts, web tabs, meeting status, device tips and the document port search.

#include "Korvessa/AudioDesk/MeterMath.hpp"
#include "Korvessa/Controllers/RecordingQuality.hpp"
#include "Korvessa/StudioKit/OutputUtilities.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Korvessa/StudioKit/SourcePlacement.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

ShowContainer box(std::string id, std::vector<StageFill> shown, std::vector<StageFill> waiting = {}) {
    ShowContainer c;
    c.id = std::move(id);
    c.fills = std::move(shown);
    c.waiting = std::move(waiting);
    return c;
}

TEST(SourcePlacement, SwapShowsTheContainersOwnMemberOfTheTabFamily) {
    using F = StageFill;
    auto rewritten = SourcePlacement::swapped(box("a", {F::screen("scr1")}, {F::camera("cam2")}), F::camera("cam3"));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->fills, std::vector<StageFill> {F::camera("cam2")});
    EXPECT_EQ(rewritten->waiting, std::vector<StageFill> {F::screen("scr1")});

    const std::pair<ShowContainer, StageFill> unchanged[] = {
        {box("b", {F::camera("cam1")}, {F::camera("cam2")}), F::camera("cam4")},
        {box("c", {F::web()}, {F::elem("el1")}), F::slide()},
        {box("d", {F::slide()}), F::slide()},
        {box("e", {F::camera("cam1")}, {F::camera("cam1")}), F::screen("scr1")},  // duplicates count once
    };
    for (const auto& [container, tab] : unchanged) EXPECT_FALSE(SourcePlacement::swapped(container, tab)) << container.id;

    auto element = SourcePlacement::swapped(box("f", {F::web(), F::screen("scr1")}), F::elem("el1"));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->fills, std::vector<StageFill> {F::web()});
    EXPECT_EQ(element->waiting, std::vector<StageFill> {F::screen("scr1")});

    EXPECT_TRUE(SourcePlacement::waits({box("g", {F::slide()}, {F::web()})}, F::elem("x")));
    EXPECT_TRUE(SourcePlacement::waits({box("h", {F::slide()}, {F::elem("x")})}, F::web()));
    EXPECT_FALSE(SourcePlacement::waits({}, F::web()));
}

TEST(SourcePlacement, AddedSourcesListsAndTips) {
    using F = StageFill;
    const auto added = SourcePlacement::addedSources(
        {box("a", {F::web()}), box("b", {F::slide(), F::media()})},
        {box("a", {F::web(), F::camera("cam1"), F::media()}), box("b", {F::slide()}), box("new", {F::web(), F::slide()})});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.at("a"), F::camera("cam1"));

    EXPECT_EQ(SourcePlacement::sourceList({}), "nothing");
    const std::string list = SourcePlacement::sourceList({F::web(), F::slide(), F::media(), F::camera("cam1")});
    // Token order: camera, media, slide, web.
    EXPECT_EQ(list, F::camera("cam1").localizedTitle() + ", " + F::media().localizedTitle() + ", " +
                        F::slide().localizedTitle() + ", and " + F::web().localizedTitle());
    EXPECT_EQ(SourcePlacement::sourceTabTip(F::screen("scr2")), L10n::t("source.tip.screen"));
    EXPECT_EQ(SourcePlacement::sourceTabTip(F::elem("e")), L10n::t("source.tip.web.video"));
    // Every built-in kind's tip.
    const std::pair<StageFill, const char*> tips[] = {
        {F::web(), "source.tip.web"},       {F::slide(), "source.tip.slide"},
        {F::camera("c"), "source.tip.camera"}, {F::screen("s"), "source.tip.screen"},
        {F::media(), "source.tip.media"},   {F::conference(), "source.tip.conference"},
        {F::elem("e"), "source.tip.web.video"}, {F::guest("g"), "source.tip.guest"},
    };
    static_assert(std::size(tips) == static_cast<std::size_t>(StageFill::Kind::open), "one row per built-in kind");
    for (const auto& [fill, key] : tips) EXPECT_EQ(SourcePlacement::sourceTabTip(fill), L10n::t(key)) << key;
    // A page and its elements are one family; every other kind is its own, whatever the source.
    for (const auto& [a, ka] : tips)
        for (const auto& [b, kb] : tips) {
            const bool web = (a.kind() == F::Kind::web || a.kind() == F::Kind::elem) &&
                             (b.kind() == F::Kind::web || b.kind() == F::Kind::elem);
            EXPECT_EQ(SourcePlacement::sameFamily(a, b), web || a.kind() == b.kind()) << ka << " " << kb;
        }
    EXPECT_TRUE(SourcePlacement::sameFamily(F::camera("c1"), F::camera("c2")));
    // What the layout wells, chips, cards and scene thumbnails ask of every built-in kind: the
    // camera shows its device live and frames it, the screen its picture, pages, media and the
    // meeting a mirror keeping its last picture, the slide one cleared when it goes; cameras and
    // guests are always previewed; a slide's ink is dark.
    using Live = PictureKind::LiveView;
    for (const auto& [fill, key] : tips) {
        const auto kind = PictureKind::of(fill);
        const bool camera = fill.kind() == F::Kind::camera;
        const Live live = camera                                ? Live::device
                          : fill.kind() == F::Kind::screen      ? Live::screen
                          : fill.kind() == F::Kind::slide       ? Live::currentPicture
                          : fill.kind() == F::Kind::web || fill.kind() == F::Kind::media || fill.kind() == F::Kind::conference
                              ? Live::lastPicture
                              : Live::none;
        EXPECT_EQ(kind->liveView(), live) << key;
        EXPECT_EQ(kind->chipDot(), camera) << key;
        EXPECT_EQ(kind->framesDevice(), camera) << key;
        EXPECT_EQ(kind->alwaysPreviewed(), camera || fill.kind() == F::Kind::guest) << key;
        EXPECT_EQ(kind->darkInk(), fill.kind() == F::Kind::slide) << key;
        // The screen tab never takes a display's name.
        EXPECT_EQ(kind->tabTitle(fill), fill.kind() == F::Kind::screen ? L10n::t("source.screen") : fill.localizedTitle()) << key;
        // The browser draws the page, its elements and the meeting, the document viewer the
        // slide; cameras, screens and guests are recorded one file each.
        using Drawn = PictureKind::DrawnBy;
        const Drawn drawn = fill.kind() == F::Kind::web          ? Drawn::page
                            : fill.kind() == F::Kind::elem       ? Drawn::pageElement
                            : fill.kind() == F::Kind::conference ? Drawn::meeting
                            : fill.kind() == F::Kind::slide      ? Drawn::document
                                                                 : Drawn::itself;
        EXPECT_EQ(kind->drawnBy(), drawn) << key;
        EXPECT_EQ(kind->isolated(), camera || fill.kind() == F::Kind::screen || fill.kind() == F::Kind::guest) << key;
    }
    const auto plain = PictureKind::of(F::Kind::open);
    EXPECT_EQ(plain->liveView(), Live::none);
    EXPECT_EQ(plain->drawnBy(), PictureKind::DrawnBy::itself);
    EXPECT_FALSE(plain->chipDot() || plain->framesDevice() || plain->alwaysPreviewed() || plain->darkInk() || plain->isolated());
}

TEST(SourcePlacement, PeopleFollowTheirSourcesIntoTheOtherOrientation) {
    using F = StageFill;
    ShowContainer before = box("a", {F::camera("cam1"), F::screen("scr1")});
    before.people = {{"camera", "p1"}, {"screen", "p2"}};
    ShowContainer after = before;
    after.people.erase("camera");
    ShowContainer added = box("n", {F::web()});
    added.people = {{"web", "p3"}};
    const auto changes = SourcePlacement::peopleChanges({before}, {after, added});
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (SourcePlacement::PeopleChange {"a", "camera", std::nullopt}));
    EXPECT_EQ(changes[1], (SourcePlacement::PeopleChange {"n", "web", "p3"}));

    ShowContainer vertical = box("a", {F::camera("cam1")});
    vertical.people = {{"camera", "p1"}};
    ShowContainer elsewhere = box("b", {F::screen("scr1")});
    elsewhere.people = {{"camera", "p1"}};
    std::vector<ShowContainer> boxes {vertical, elsewhere};
    EXPECT_TRUE(SourcePlacement::mirrorPeople(changes, boxes));
    EXPECT_TRUE(boxes[0].people.empty());
    EXPECT_FALSE(SourcePlacement::mirrorPeople(changes, boxes));  // the second time changes nothing
    EXPECT_EQ(boxes[1].people.size(), 1u);
}

TEST(OutputUtilities, PreferredOutputTakesOnlyAValidStoredSize) {
    auto& defaults = UserDefaults::standard();
    const auto saved = [] { return std::pair<int, int>(1920, 1080); };
    defaults.set(OutputUtilities::preferredKey, "1280x720");
    EXPECT_EQ(OutputUtilities::preferredOutput(defaults, saved), (std::pair<int, int>(1280, 720)));
    for (const char* bad : {"300x200", "1280", "1x2x3", "12a0x720", "3841x2160", "3840x2161", "20000x20000", "99999999999x720"}) {
        defaults.set(OutputUtilities::preferredKey, bad);
        EXPECT_EQ(OutputUtilities::preferredOutput(defaults, saved), (std::pair<int, int>(1920, 1080))) << bad;
        EXPECT_EQ(defaults.string(OutputUtilities::preferredKey), "1920x1080");
    }
    defaults.remove(OutputUtilities::preferredKey);
    EXPECT_EQ(OutputUtilities::preferredOutput(defaults, saved), (std::pair<int, int>(1920, 1080)));
    EXPECT_EQ(defaults.string(OutputUtilities::preferredKey), "1920x1080");
}

TEST(OutputUtilities, PicturesAndPageUnits) {
    EXPECT_FALSE(OutputUtilities::bitmap(QImage(2, 2, QImage::Format_RGB32)));
    EXPECT_TRUE(OutputUtilities::bitmap(QImage(3, 3, QImage::Format_RGB32)));
    const auto code = OutputUtilities::qrImage("korvessa://pair?code=1234");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->width(), code->height());
    EXPECT_EQ((code->width() - 96) % 12, 0);
    EXPECT_EQ(code->pixel(10, 10), qRgb(255, 255, 255));
    const QRectF bounds(0, 0, 200, 100);
    EXPECT_EQ(OutputUtilities::pageUnit(QPointF(50, 0), bounds, true), QPointF(0.25, 1));
    EXPECT_EQ(OutputUtilities::pageUnit(QPointF(50, 0), bounds, false), QPointF(0.25, 0));
    EXPECT_FALSE(OutputUtilities::pageUnit(QPointF(250, 0), bounds, true));
    EXPECT_FALSE(OutputUtilities::pageUnit(QPointF(1, 1), QRectF(0, 0, 2, 50), true));
}

TEST(SharedOperations, RecordingTexts) {
    using namespace RecordingTexts;
    EXPECT_EQ(recordClock(-5), "00:00:00");
    EXPECT_EQ(recordClock(3661.9), "01:01:01");
    EXPECT_EQ(recordClock(360000), "100:00:00");
    auto& defaults = UserDefaults::standard();
    defaults.set(codecKey, "HEVC");
    EXPECT_FALSE(recordHEVC(defaults));
    defaults.set(codecKey, "hevc");
    EXPECT_TRUE(recordHEVC(defaults));
    defaults.set(folderKey, "");
    const auto videos = test::makeTempDir("videos");
    EXPECT_EQ(recordFolder(defaults, videos), (videos / "Korvessa").string());
    EXPECT_TRUE(std::filesystem::is_directory(videos / "Korvessa"));
    // The studio's folder of recordings is the user's alone, also one an older studio made open.
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(videos / "Korvessa").permissions() & perms::all, perms::owner_all);
    std::filesystem::permissions(videos / "Korvessa", perms(0755));
    recordFolder(defaults, videos);
    EXPECT_EQ(std::filesystem::status(videos / "Korvessa").permissions() & perms::all, perms::owner_all);

    ShowRecordResult result;
    EXPECT_EQ(recordStatus(result), "The recording could not be saved.");
    result.message = "Korvessa Virtual Camera sent no picture.";
    EXPECT_EQ(recordStatus(result), *result.message);
    result = {};
    result.url = "/videos/Show.mov";
    result.saved = true;
    result.clean = true;
    result.seconds = 62;
    result.bytes = 12'500'000;
    result.frames = 12345;
    result.dropped = 2;
    EXPECT_EQ(recordStatus(result), "Saved Show.mov · 00:01:02 · 12.5 MB · 12,345 captured · 2 dropped");
    result.clean = false;
    EXPECT_EQ(recordStatus(result),
              "Kept Show.mov · 00:01:02 · 12.5 MB · 12,345 captured · 2 dropped. The encoder rejected the recording.");
    // The summary speaks the chosen language.
    AppLanguage::setCurrent(AppLanguage::de);
    EXPECT_EQ(recordStatus(result),
              "Show.mov behalten · 00:01:02 · 12,5 MB · 12.345 aufgenommen · 2 verworfen. Der Encoder hat die Aufnahme abgelehnt.");
    // In Arabic: one kind of digit, and every left-to-right run isolated so the parts read in
    // their order from the right.
    AppLanguage::setCurrent(AppLanguage::ar);
    result.clean = true;
    const std::string arabic = recordStatus(result);
    for (const char* eastern : {"\u0660", "\u0661", "\u0662", "\u0663", "\u0664", "\u0665"})
        EXPECT_EQ(arabic.find(eastern), std::string::npos) << arabic;
    for (const char* run : {"\u2066Show.mov\u2069", "\u206600:01:02\u2069", "\u206612.5 MB\u2069", "\u206612,345\u2069", "\u20662\u2069"})
        EXPECT_NE(arabic.find(run), std::string::npos) << run << " in " << arabic;
    AppLanguage::setCurrent(AppLanguage::en);

    // Extra destinations by service name, switched on or not; an unknown service by its id.
    const auto& known = StreamServices::all().front();
    std::vector<StreamDestination> extra = StreamDestination::load(false);
    ASSERT_EQ(extra.size(), 3u);
    extra[0].service = known.id;
    extra[0].on = true;
    extra[1].service = "nosuch";
    StreamDestination::save(extra, false);
    const auto names = extraDestinationNames(false);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], known.name);
    EXPECT_EQ(names[1], "nosuch");
    EXPECT_EQ(extraDestinationNames(true).size(), 2u);
}

// The figures the mixer, the translation page and the recording settings show, through the
// functions their widgets call: each language's decimal separator, digits and units.
TEST(SharedOperations, FiguresAreWrittenInTheStudiosLanguage) {
    const struct {
        AppLanguage language;
        const char* unity;
        const char* boost;
        const char* cut;
        const char* delay;
        const char* perMinute;
        const char* sent;
        const char* bytes;
    } cases[] = {
        {AppLanguage::en, "0.0 dB", "+6.0 dB", "-6.0 dB", "2.0 s", "61.4 MB", "1.5 GB", "1 byte"},
        {AppLanguage::de, "0,0 dB", "+6,0 dB", "-6,0 dB", "2,0 s", "61,4 MB", "1,5 GB", "1 Byte"},
        {AppLanguage::fr, "0,0 dB", "+6,0 dB", "-6,0 dB", "2,0 s", "61,4 Mo", "1,5 Go", "1 octet"},
        {AppLanguage::es, "0,0 dB", "+6,0 dB", "-6,0 dB", "2,0 s", "61,4 MB", "1,5 GB", "1 byte"},
        {AppLanguage::tr, "0,0 dB", "+6,0 dB", "-6,0 dB", "2,0 sn", "61,4 MB", "1,5 GB", "1 bayt"},
        // Recording figures keep Western digits in Arabic, as the clock and file names beside them.
        {AppLanguage::ar, "٠٫٠ dB", "؜+٦٫٠ dB", "؜-٦٫٠ dB", "٢٫٠ ث", "٦١٫٤ م.ب", "1.5 GB", "1 byte"},
    };
    for (const auto& c : cases) {
        AppLanguage::setCurrent(c.language);
        const char* code = c.language.rawValue().data();
        EXPECT_EQ(MeterMath::decibelText(1.0), c.unity) << code;
        EXPECT_EQ(MeterMath::decibelText(2.0), c.boost) << code;
        EXPECT_EQ(MeterMath::decibelText(0.5), c.cut) << code;
        EXPECT_EQ(SettingsCatalogue::syncDelayTitle(2.0).toStdString(), c.delay) << code;
        // A minute of the high tier at 1080p30 with sound, as the quality pop-up shows it.
        EXPECT_EQ(RecordingQuality::sizeText(RecordingQuality::recordBytes(60, 8, true)), c.perMinute) << code;
        EXPECT_EQ(RecordingTexts::byteCount(1'500'000'000), c.sent) << code;
        EXPECT_EQ(RecordingTexts::byteCount(1), c.bytes) << code;
    }
    AppLanguage::setCurrent(AppLanguage::de);
    EXPECT_EQ(L10n::t("settings.quality.size", "Hoch", RecordingQuality::sizeText(RecordingQuality::recordBytes(60, 8, true))),
              "Hoch · ~61,4 MB pro Minute");
    EXPECT_EQ(RecordingQuality::sizeText(45'000'000), "45 MB");  // no zero fraction
    EXPECT_EQ(RecordingTexts::byteCount(12'345'678), "12,3 MB");
    EXPECT_EQ(SettingsCatalogue::audioSyncTitle(40).toStdString(), "+40 ms");
    EXPECT_EQ(SettingsCatalogue::originalLevelTitle(0.5).toStdString(), "50\u00A0%");
    EXPECT_EQ(SettingsCatalogue::originalLevelTitle(0.005).toStdString(), "Aus");
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST(SharedOperations, WebTabsTitlesAndDecks) {
    using namespace WebTabs;
    EXPECT_EQ(webTabTitle("  https://example.org/some/page?x=1 "), "example.org");
    EXPECT_EQ(webTabTitle("about:blank"), "New Tab");
    EXPECT_EQ(webTabTitle("   "), "New Tab");
    EXPECT_EQ(webTabTitle(" just words "), "just words");
    auto& defaults = UserDefaults::standard();
    defaults.remove("korvessa.web.tabs");
    int active = 5;
    const auto tabs = restore(defaults, active);
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0], (RestoredTab {"web1", "New Tab", ""}));
    EXPECT_EQ(active, 0);
    EXPECT_EQ(activeIndex(3, -4), 0);
    EXPECT_EQ(activeIndex(3, 9), 2);
    EXPECT_EQ(liveIndex(3, 1, 7), 1);  // air past the end follows the active tab
    EXPECT_EQ(liveIndex(3, 1, 2), 2);
    EXPECT_EQ(activeIndex(0, 0), std::nullopt);
    defaults.set("korvessa.web.notes.selectors", nlohmann::json {{"example.org", ".notes"}});
    defaults.set("korvessa.web.notes.patterns", nlohmann::json {{"example.org", 3}});
    EXPECT_EQ(savedNotes(defaults, "example.org"), (std::pair<std::optional<std::string>, std::optional<std::string>>(
                                                       ".notes", std::nullopt)));
    EXPECT_EQ(savedNotes(defaults, ""), (std::pair<std::optional<std::string>, std::optional<std::string>>()));
}

TEST(SharedOperations, MeetingStatusDeviceTipsAndPorts) {
    using namespace ConferenceStatus;
    EXPECT_EQ(compose({"", "", "host ready", false, false}, "Join the meeting first."), (Strip {false, "host ready"}));
    EXPECT_EQ(compose({}, "Join the meeting first."), (Strip {false, "Join the meeting first."}));
    EXPECT_EQ(compose({"", "", "", true, false}, "note"), (Strip {true, ""}));
    EXPECT_EQ(compose({"listening", "hello", "speaking", false, true}, ""),
              (Strip {true, "Zoom → you: listening\n→ hello\nYou → Zoom: speaking"}));
    EXPECT_EQ(languages({std::nullopt, "de", std::string(), "fr"}), (std::vector<std::string> {"tr", "de", "en", "fr"}));

    using Light = DeviceToggleButton::Light;
    const std::string missing = DeviceTips::deviceTip("vdev.camera", Light::missing, "vdev.live.camera");
    EXPECT_EQ(missing.find('\n'), std::string::npos);
    for (Light light : {Light::off, Light::idle, Light::live})
        EXPECT_NE(DeviceTips::deviceTip("vdev.camera", light, "in use by a call").find('\n'), std::string::npos);
    EXPECT_NE(DeviceTips::deviceTip("vdev.camera", Light::live, "in use by a call").find("in use by a call"),
              std::string::npos);

    std::vector<int> tried;
    EXPECT_EQ(DocumentService::bindFirstFree([&](int port) -> std::optional<std::string> {
                  tried.push_back(port);
                  return port < 8764 ? std::optional<std::string>("in use") : std::nullopt;
              }),
              8764);
    EXPECT_EQ(tried.size(), 25u);
    try {
        DocumentService::bindFirstFree([](int port) { return std::optional<std::string>("busy " + std::to_string(port)); });
        ADD_FAILURE() << "no port was free";
    } catch (const DocumentService::BindFailure& failure) {
        EXPECT_STREQ(failure.what(), "busy 8764");
    }
}

} // namespace
} // namespace korvessa
