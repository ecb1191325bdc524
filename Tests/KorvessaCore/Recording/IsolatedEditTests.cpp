#include "KorvessaCore/Recording/IsolatedEdit.hpp"
#include "KorvessaCore/Recording/IsolatedManifest.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace korvessa;
using Segment = IsolatedEdit::Segment;

namespace {

std::string golden(const std::string& name) {
    std::ifstream in(test::sourceDir() / "Tests/KorvessaCore/Recording/Golden" / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A 30-second session: a camera from the start, a screen that went live at 5 s, two WAV
// files, and a cut log with a late source, a sub-frame flicker and a web page on air.
struct Session {
    const std::filesystem::path folder = "/recordings/Korvessa 2024-05-01 10-15-30 ISO";
    const std::string name = "Korvessa 2024-05-01 10-15-30 ISO";
    const std::string screenTitle = "Screen & <Notes> \"A\" it's";
    std::vector<IsoClipInfo> clips {
        {"cam1", "Camera 1", folder / "Camera 1.mov", 1920, 1080, 0.0, 30.0},
        {"scr1", screenTitle, folder / "Screen & Notes A it's.mov", 1280, 720, 5.0, 25.0},
    };
    std::vector<IsoWaveInfo> waves {
        {"Camera 1", folder / "Camera 1 audio.wav", 29.5},
        {"Mic", folder / "Mic.wav", 30.0},
    };
    std::vector<IsoCut> cuts {
        {0.0, "cam1", "Opening"}, {3.0, "scr1", "Opening"},   {10.0, "cam1", "Talk"},
        {20.0, "cam1", "Talk & Q"}, {20.01, "scr1", "Talk & Q"}, {27.0, std::nullopt, "Web"},
    };
};

TEST(IsolatedEdit, SessionMatchesGoldenEditListsAndManifest) {
    const Session s;
    EXPECT_EQ(IsolatedEdit::fcpxml(s.name, 30, 1920, 1080, 30.0, s.clips, s.waves, s.cuts), golden("Edit.fcpxml"));
    EXPECT_EQ(IsolatedEdit::edl(s.name, 30, 30.0, s.clips, s.cuts), golden("Edit.edl"));

    // Entries come in any order; the file lists them by file name.
    const std::vector<IsoMovieEntry> movies {
        {"scr1", "screen", s.screenTitle, "Screen & Notes A it's.mov", 1280, 720, 5.0, 25.0},
        {"cam1", "camera", "Camera 1", "Camera 1.mov", 1920, 1080, 0.0, 30.0},
    };
    const std::vector<IsoWaveEntry> waves {{"mic", "Mic", "Mic.wav", 1'440'000}, {"camera1", "Camera 1", "Camera 1 audio.wav", 1'416'000}};
    EXPECT_EQ(IsolatedManifest::text("Korvessa 2024-05-01 10-15-30.mov", 1714551330, 30, movies, waves, s.cuts),
              golden("session.json"));
}

TEST(IsolatedEdit, EmptySessionManifestHasEveryMember) {
    const auto json = nlohmann::json::parse(IsolatedManifest::text("P.mov", 0, 30, {}, {}, {}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> {"app", "audio", "cuts", "format", "note", "program", "started", "video"}));
    EXPECT_TRUE(json["audio"].empty());
    EXPECT_EQ(json["started"], "1970-01-01T00:00:00Z");
    EXPECT_DOUBLE_EQ(IsolatedManifest::milliseconds(12.3456), 12.346);
    EXPECT_EQ(IsolatedManifest::milliseconds(0.0004), 0.0);
    EXPECT_EQ(IsolatedManifest::milliseconds(-0.0004), 0.0);
}

TEST(IsolatedEdit, SegmentsMergeAbuttingStretchesAndRespectMovieBounds) {
    const std::vector<IsoClipInfo> clips {{"A", "A", "/a.mov", 16, 16, 0, 60}, {"B", "B", "/b.mov", 16, 16, 0, 60},
                                          {"L", "Late", "/l.mov", 16, 16, 5.0, 60}};
    struct Case {
        const char* what;
        std::vector<IsoCut> cuts;
        double end;
        std::vector<Segment> expected;
    };
    const Case cases[] = {
        {"abutting stretches of one source merge",
         {{0, "A", "one"}, {10, "A", "two"}, {20, "B", "two"}},
         30,
         {{"A", 0, 0, 20}, {"B", 20, 20, 10}}},
        {"a cut to a source before it went live starts when it did",
         {{3.0, "L", "s"}},
         10,
         {{"L", 5.0, 0, 5.0}}},
        {"a flicker shorter than a frame adds nothing and the stretches around it merge",
         {{0, "A", "s"}, {1.0, "B", "s"}, {1.015625, "A", "s"}},
         2,
         {{"A", 0, 0, 2.0}}},
        {"no source and unknown sources leave gaps",
         {{0, std::nullopt, "s"}, {1, "X", "s"}, {2, "B", "s"}},
         3,
         {{"B", 2, 2, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(IsolatedEdit::segments(c.cuts, clips, c.end, 30), c.expected) << c.what;
}

TEST(IsolatedEdit, EditDecisionListFormats) {
    const std::vector<IsoClipInfo> clips {{"cam1", "Camera 1", "/x/Camera 1.mov", 16, 16, 0, 100000}};
    const std::vector<IsoClipInfo> live3 {{"cam1", "Camera 1", "/x/Camera 1.mov", 16, 16, 3.0, 100000}};
    EXPECT_EQ(IsolatedEdit::edl("Show", 30, 20, live3, {{3.0, "cam1", "s"}, {15.5, std::nullopt, "s"}}),
              "TITLE: Show\nFCM: NON-DROP FRAME\n\n"
              "001  CAM1     V     C        00:00:00:00 00:00:12:15 00:00:03:00 00:00:15:15\n"
              "* FROM CLIP NAME: Camera 1.mov\n\n");

    // No segment: the header alone; a short recording's end is raised to a second.
    EXPECT_EQ(IsolatedEdit::edl("Show", 30, 0.2, clips, {}), "TITLE: Show\nFCM: NON-DROP FRAME\n\n");
    EXPECT_NE(IsolatedEdit::edl("Show", 30, 0.2, clips, {{0, "cam1", "s"}}).find("00:00:01:00 00:00:00:00 00:00:01:00"),
              std::string::npos);
    EXPECT_NE(IsolatedEdit::fcpxml("Show", 30, 16, 16, 0.2, clips, {}, {}).find("<sequence format=\"r0\" duration=\"6/30s\""),
              std::string::npos);

    // Hours go past 24; event numbers past 999 take four digits; reels keep letters and digits.
    std::vector<IsoCut> many;
    for (int i = 0; i <= 1000; ++i) many.push_back({i * 2.0, i % 2 ? "cam1" : "x-ray_9 cam long id", "s"});
    std::vector<IsoClipInfo> both = clips;
    both.push_back({"x-ray_9 cam long id", "X", "/x/X.mov", 16, 16, 0, 100000});
    const auto list = IsolatedEdit::edl("Long", 30, 90000 + 2002, both, many);
    EXPECT_NE(list.find("\n1000  CAM1     V"), std::string::npos);
    EXPECT_NE(list.find("XRAY9CAM V"), std::string::npos);
    const std::vector<IsoCut> late {{90000, "cam1", "s"}};
    EXPECT_NE(IsolatedEdit::edl("Late", 30, 90001, clips, late).find("25:00:00:00 25:00:01:00"), std::string::npos);
}

TEST(IsolatedEdit, AudioOnlySessionHasNoVideoLane) {
    const std::vector<IsoWaveInfo> waves {{"Mic", "/x/Mic.wav", 2.0}};
    const auto xml = IsolatedEdit::fcpxml("S", 25, 1280, 720, 2.0, {}, waves, {{0, std::nullopt, "Only"}});
    EXPECT_EQ(xml.find("ref=\"v"), std::string::npos);
    EXPECT_NE(xml.find("<asset-clip ref=\"a0\" lane=\"-1\" offset=\"0s\" name=\"Mic\" start=\"0s\" duration=\"96000/48000s\"/>"),
              std::string::npos);
    EXPECT_NE(xml.find("<marker start=\"0s\" duration=\"1/25s\" value=\"Only\"/>"), std::string::npos);
    EXPECT_EQ(IsolatedEdit::fileURL("/a b/ü#?.wav"), "file:///a%20b/%C3%BC%23%3F.wav");
}

} // namespace
