/*
 * Checks how long a playback subtitle stays up, how its settings are read back from a defaults
 * store, and which outputs carry the line. A PlaybackSubtitles object sits at the centre: show
 * gives it a line, a clock driven by the test ages that line, and current stops returning it once
 * its hold is over. The strip window and the captions control both draw on that same object, so a
 * change to the line, the clock or the store has to reach both. The clock moves only by hand, so
 * expiry is exact, and the strip needs a drained main queue or a refresh before it is looked at.
 */
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "Korvessa/TranslationPanels/PlaybackSubtitleWindow.hpp"
#include "KorvessaCore/Captions/LiveCaptions.hpp"
#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

using namespace korvessa;

TEST(PlaybackSubtitles, LinesHoldByTheirWords) {
    const std::pair<const char*, double> cases[] = {
        {"one two three", 3.0},
        {"a b c d e f g", 3.15},
        {"w w w w w w w w w w w w w w w w w w w w w w w w w w w w w w", 9.0},
        {"line\nbreaks\tand\ttabs", 3.0},
        {"  spaced    out  ", 3.0},
    };
    // The cases fit 0.45 s a word, held between 3 and 9 s: seven words give 3.15, while three
    // would give 1.35 and are raised to 3. Runs of spaces, tabs and line breaks separate words
    // without counting as words.
    for (const auto& [text, hold] : cases) EXPECT_NEAR(PlaybackSubtitles::holdSeconds(text), hold, 1e-9) << text;

    double clock = 50;
    UserDefaults defaults(test::makeTempDir("subtitles") / "defaults.json", "test");
    PlaybackSubtitles subtitles([&] { return clock; }, &defaults);
    subtitles.show("a b c d e f g");
    EXPECT_EQ(subtitles.current(), "a b c d e f g");
    // The clock now stands at the hold's very end, 50 + 3.15, which still counts as showing; only
    // a later time expires the line.
    clock += 3.15;
    EXPECT_EQ(subtitles.current(), "a b c d e f g") << "still within its hold";
    clock += 0.01;
    EXPECT_EQ(subtitles.current(), std::nullopt) << "a moment after it expired";
    subtitles.show("again");
    // The clock has not moved since show, so only clear can have removed this line.
    subtitles.clear();
    EXPECT_EQ(subtitles.current(), std::nullopt);
    subtitles.show("");
    EXPECT_EQ(subtitles.current(), std::nullopt) << "an empty line shows nothing";
}

TEST(PlaybackSubtitles, Settings) {
    UserDefaults defaults(test::makeTempDir("subtitles") / "defaults.json", "test");
    PlaybackSubtitles subtitles({}, &defaults);
    EXPECT_TRUE(subtitles.enabled());
    EXPECT_FALSE(subtitles.inCamera());
    defaults.set(PlaybackSubtitles::inCameraKey, true);
    EXPECT_TRUE(subtitles.inCamera());
    // The camera key is still true here, so the answer has to combine both keys.
    defaults.set(PlaybackSubtitles::enabledKey, false);
    EXPECT_FALSE(subtitles.inCamera()) << "never without the strip";
    defaults.set(PlaybackSubtitles::enabledKey, "yes");
    EXPECT_TRUE(subtitles.enabled()) << "another type reads as the default";

    EXPECT_EQ(subtitles.language(), std::nullopt);
    subtitles.setLanguage("de");
    EXPECT_EQ(subtitles.language(), "de");
    subtitles.setLanguage(std::nullopt);
    // Having no language is stored as an empty string, which must read back as none and not as a
    // language.
    EXPECT_EQ(defaults.string(PlaybackSubtitles::languageKey), "");
    EXPECT_EQ(subtitles.language(), std::nullopt);

    EXPECT_EQ(subtitles.offset(), (std::pair<double, double> {0, 110}));
    subtitles.setOffset({-12.5, 40});
    EXPECT_EQ(subtitles.offset(), (std::pair<double, double> {-12.5, 40}));
    defaults.set(PlaybackSubtitles::offsetKey, "somewhere");
    // An unreadable stored point gives zero for both parts, unlike a missing one, which gives the
    // default of 0 and 110.
    EXPECT_EQ(subtitles.offset(), (std::pair<double, double> {0, 0}));
    // Stored points read as the number each part starts with; out of range or no number is none.
    const struct {
        const char* stored;
        std::pair<double, double> read;
    } points[] = {
        {"{+1.5, -2e1}", {1.5, -20}}, {" { 3 , 4 } ", {3, 4}}, {"{1.5e, 2.5.1}", {1.5, 2.5}},
        {"{1e999, 1}", {0, 0}},       {"{., 1}", {0, 0}},      {"{+-1, 2}", {0, 0}},
        {"{-, 2}", {0, 0}},           {"{e5, 2}", {0, 0}},     {"{4e-320, 1}", {0, 0}},
    };
    // Each part keeps its longest numeric start, so "2.5.1" reads as 2.5 and "1.5e" as 1.5. One
    // bad part voids the whole point: "{1e999, 1}" overflows a double and loses its good 1 too,
    // and 4e-320, below the normal range, is refused likewise.
    for (const auto& point : points) EXPECT_EQ(PlaybackSubtitles::parsePoint(point.stored), point.read) << point.stored;
}

// The strip shows the current line over the host, sized by the host's width, and goes when the
// line expires, the host hides or subtitles are switched off.
TEST(PlaybackSubtitleWindow, FollowsTheLineTheSettingsAndTheHost) {
    test::ensureApplication();
    double clock = 10;
    UserDefaults defaults(test::makeTempDir("subtitles") / "defaults.json", "test");
    PlaybackSubtitles subtitles([&] { return clock; }, &defaults);
    PlaybackSubtitleWindow strip(subtitles);
    QWidget host;
    host.setGeometry(100, 100, 2000, 800);
    host.show();
    strip.setHost(&host);
    strip.refresh();
    EXPECT_FALSE(strip.panel()->isVisible()) << "no line";

    subtitles.show("Guten Abend und willkommen");
    // The strip learns of a new line through the main queue, so nothing is visible until that
    // queue has run.
    DispatchQueue::main().drain();
    ASSERT_TRUE(strip.panel()->isVisible());
    EXPECT_EQ(strip.label()->text(), "Guten Abend und willkommen");
    // 0.72 of a host 2000 wide would be 1440, so the cap decides here; the host of 1000 further
    // down gives about 720 and tests the share.
    EXPECT_EQ(strip.panel()->width(), 860) << "at most 860 wide";
    const QRect frame = host.frameGeometry();
    EXPECT_NEAR(strip.panel()->geometry().center().x(), frame.center().x(), 1);
    // The 110 is the default vertical offset, measured up from the host's bottom edge to the
    // strip's centre.
    EXPECT_NEAR(strip.panel()->geometry().center().y(), frame.y() + frame.height() - 110, 1);

    host.setGeometry(100, 100, 1000, 800);
    subtitles.show("Zweite Zeile");
    DispatchQueue::main().drain();
    EXPECT_EQ(strip.panel()->width(), static_cast<int>(host.frameGeometry().width() * 0.72)) << "0.72 of the host";
    EXPECT_LT(strip.panel()->width(), 860);

    // Two words hold for the 3 s minimum, so 3.5 s is past it. Moving the clock notifies nobody,
    // hence the refresh.
    clock += 3.5;
    strip.refresh();
    EXPECT_FALSE(strip.panel()->isVisible()) << "expired";

    subtitles.show("Dritte Zeile");
    DispatchQueue::main().drain();
    EXPECT_TRUE(strip.panel()->isVisible());
    defaults.set(PlaybackSubtitles::enabledKey, false);
    strip.refresh();
    EXPECT_FALSE(strip.panel()->isVisible()) << "switched off";
    // The clock has stood still since the third line was shown, so that line is still current and
    // returns without another show.
    defaults.set(PlaybackSubtitles::enabledKey, true);
    strip.refresh();
    EXPECT_TRUE(strip.panel()->isVisible());
    // No refresh or drain follows, so the strip has to react to the host's hiding by itself.
    host.hide();
    EXPECT_FALSE(strip.panel()->isVisible()) << "the host hid";
}

// The program picture carries the current line only while subtitles show in the camera.
TEST(PlaybackSubtitles, TheCameraLineFollowsItsSetting) {
    DispatchQueue::main();
    double clock = 5;
    UserDefaults defaults(test::makeTempDir("subtitles") / "defaults.json", "test");
    PlaybackSubtitles subtitles([&] { return clock; }, &defaults);
    LiveCaptions::Environment environment;
    environment.defaults = &defaults;
    // A factory that returns no recogniser keeps speech recognition out of the test; the subtitle
    // line must not depend on it.
    environment.recognisers = [](const std::string&) { return std::shared_ptr<SpeechRecogniser>(); };
    auto control = CaptionsControl::make(LiveCaptions::make(std::move(environment)), defaults, nullptr, &subtitles);
    subtitles.show("Bonsoir");
    EXPECT_EQ(control->subtitleLine(), std::nullopt) << "not in the camera by default";
    defaults.set(PlaybackSubtitles::inCameraKey, true);
    EXPECT_EQ(control->subtitleLine(), "Bonsoir");
    defaults.set(PlaybackSubtitles::enabledKey, false);
    EXPECT_EQ(control->subtitleLine(), std::nullopt) << "subtitles off";
    // Subtitles are switched on again first, so that expiry alone can explain the missing line.
    defaults.set(PlaybackSubtitles::enabledKey, true);
    clock += 3.1;
    EXPECT_EQ(control->subtitleLine(), std::nullopt) << "expired";
}
