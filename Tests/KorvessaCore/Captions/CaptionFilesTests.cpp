// The transcript's cues, their trimming and stamps, and the SubRip files beside a movie (read
// back by ffmpeg; the translated copy made by Apertium).

#include "KorvessaCore/Captions/CaptionTranscript.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace korvessa;

namespace {

// Binary mode keeps the line ends as written, so the text can be compared byte for byte. A file
// that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the words through a fresh transcript in its current session; their starts count from base.
std::vector<CaptionCue> committed(const std::vector<SpeechWord>& words, double base) {
    CaptionTranscript transcript;
    transcript.commit(words, transcript.currentSession(), base);
    return transcript.finish();
}

} // namespace

TEST(CaptionTranscript, WordsAreGroupedIntoCues) {
    // A gap over 0.7 s closes a cue; a zero duration lasts 0.1 s.
    auto cues = committed({{"one", 0.0, 0.2}, {"two", 0.3, 0.2}, {"three", 1.5, 0.2}}, 10);
    // "two" ends at 0.5 and "three" starts at 1.5, a gap of 1.0 s, so the cue closes between them.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "one two");
    EXPECT_DOUBLE_EQ(cues[0].start, 10.0);
    EXPECT_DOUBLE_EQ(cues[0].end, 10.5);
    EXPECT_DOUBLE_EQ(cues[1].start, 11.5);
    EXPECT_DOUBLE_EQ(cues[1].end, 11.7);
    EXPECT_DOUBLE_EQ(committed({{"tick", 2.0, 0.0}}, 0)[0].end, 2.1);

    // Twelve words at most, six seconds at most.
    std::vector<SpeechWord> thirteen;
    // The gaps are 0.1 s and the twelfth word ends at 3.5 s, so only the word count can split this
    // run.
    for (int i = 0; i < 13; ++i) thirteen.push_back({"w" + std::to_string(i), i * 0.3, 0.2});
    cues = committed(thirteen, 0);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[1].text, "w12");
    // "c" would end at 6.2 s, more than six seconds after "a" began, though the gap before it is
    // only 0.1 s.
    cues = committed({{"a", 0, 0.5}, {"b", 0.6, 0.5}, {"c", 1.2, 5.0}}, 0);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "a b");

    // Words of an older session are dropped; finish sorts by start and starts a new session.
    CaptionTranscript transcript;
    // The number is taken before the reset, which starts another session, so "late" arrives with a
    // stale one.
    const int old = transcript.currentSession();
    transcript.reset();
    transcript.commit({{"late", 0, 0.2}}, old, 0);
    transcript.commit({{"second", 0, 0.2}}, transcript.currentSession(), 5);
    transcript.append({-0.4, 1.0, "first"}, transcript.currentSession());
    const int session = transcript.currentSession();
    cues = transcript.finish();
    ASSERT_EQ(cues.size(), 2u);
    // A start before zero is raised to 0 while the end stays at 1.0.
    EXPECT_EQ(cues[0], (CaptionCue {0.0, 1.0, "first"}));
    EXPECT_EQ(cues[1].text, "second");
    EXPECT_NE(transcript.currentSession(), session);
    EXPECT_TRUE(transcript.finish().empty());
}

TEST(CaptionFiles, TrimmingStampsAndSubRipText) {
    const auto cut = CaptionFiles::trimmed({{1.0, 1.3, "a"}, {1.6, 2.0, "b"}, {5.0, 9.0, "c"}});
    EXPECT_DOUBLE_EQ(cut[0].end, 1.55);   // stretched to 2.2, cut back to the next start less 0.05
    EXPECT_DOUBLE_EQ(cut[1].end, 2.8);    // start + 1.2
    EXPECT_DOUBLE_EQ(cut[2].end, 9.4);    // lingers 0.4
    // The next start less 0.05 would give 1.05; the 0.3 s floor wins, even though the cue then
    // overlaps the next one.
    EXPECT_DOUBLE_EQ(CaptionFiles::trimmed({{1.0, 2.0, "x"}, {1.1, 2.0, "y"}})[0].end, 1.3);  // never below 0.3 s

    // Negative times become zero, rounding to the millisecond carries into the minute (59.9996),
    // and hours may take more than two digits.
    const std::pair<double, const char*> stamps[] = {
        {-0.4, "00:00:00,000"}, {3723.4567, "01:02:03,457"}, {59.9996, "00:01:00,000"}, {360000, "100:00:00,000"}};
    for (const auto& [seconds, text] : stamps) EXPECT_EQ(CaptionFiles::stamp(seconds), text) << seconds;

    EXPECT_EQ(CaptionFiles::srt({{0.5, 1.75, "hello there"}, {2, 3.2, "two"}}),
              "1\n00:00:00,500 --> 00:00:01,750\nhello there\n\n2\n00:00:02,000 --> 00:00:03,200\ntwo\n");

    UserDefaults defaults(test::makeTempDir("captions-defaults") / "defaults.json", "");
    EXPECT_TRUE(CaptionFiles::enabled(defaults));
    // Only a stored boolean false turns the files off; text such as "no" leaves the default, which
    // is on.
    defaults.set("korvessa.captions.srt", "no");
    EXPECT_TRUE(CaptionFiles::enabled(defaults));
    defaults.set("korvessa.captions.srt", false);
    EXPECT_FALSE(CaptionFiles::enabled(defaults));
}

TEST(CaptionFiles, FilesBesideTheMovieWithAnApertiumCopyAndFfmpegReadsThem) {
    ASSERT_TRUE(test::haveProgram("ffmpeg"));
    const auto folder = test::makeTempDir("captions-files");
    const auto movie = folder / "Show.mov";
    const std::vector<CaptionCue> cues {{1.0, 2.0, "he was not an ill disposed young man"}, {4.0, 5.5, "good morning"}};

    // No cues: nothing. A language that is no code is never part of a file name.
    EXPECT_EQ(CaptionFiles::write({}, movie, "en-US", {"es"}), 0);
    // The result counts the files written. "en" is the spoken language and already has its file,
    // the second "es" adds nothing, "../x" is refused, and "tr" yields no copy.
    EXPECT_EQ(CaptionFiles::write(cues, movie, "en-US", {"en", "es", "es", "../x", "tr"}), 2);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"Show.en.srt", "Show.es.srt"}));

    const std::string english = readFile(folder / "Show.en.srt");
    EXPECT_EQ(english, CaptionFiles::srt(CaptionFiles::trimmed(cues)));
    const std::string spanish = readFile(folder / "Show.es.srt");
    // The translated copy keeps the trimmed times: the first cue ends at 2.0 + 0.4.
    EXPECT_NE(spanish.find("00:00:01,000 --> 00:00:02,400\n"), std::string::npos) << spanish;
    EXPECT_NE(spanish.find("hombre"), std::string::npos) << spanish;
    // The search text stops before the accented letter of the Spanish word.
    EXPECT_NE(spanish.find("buenos d"), std::string::npos) << spanish;

    // ffmpeg serves as an independent parser: it must find both cues with their trimmed times, the
    // second ending at 5.5 + 0.4 = 5.9.
    const auto vtt = ChildProcess::run({"ffmpeg", "-v", "error", "-i", (folder / "Show.en.srt").string(), "-f", "webvtt", "-"});
    ASSERT_TRUE(vtt && vtt->status == 0) << (vtt ? vtt->err : "");
    EXPECT_EQ(vtt->out, "WEBVTT\n\n00:01.000 --> 00:02.400\nhe was not an ill disposed young man\n\n"
                        "00:04.000 --> 00:05.900\ngood morning\n");
}
