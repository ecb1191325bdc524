// The on-device channel with this machine's recogniser and translator: espeak-ng speech in,
// the recognised phrase and its translation out.

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/DeviceTranslateChannel.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// espeak-ng speech as 16 kHz mono signed 16-bit samples.
std::vector<std::int16_t> speech(const std::string& line) {
    const auto folder = test::makeTempDir("speech");
    const auto wav = (folder / "speech.wav").string(), raw = (folder / "speech.raw").string();
    // espeak-ng picks its own WAV format, so ffmpeg then rewrites it as headerless 16 kHz mono
    // s16le, whose bytes can be copied straight into 16-bit samples. If either program can't be
    // run or exits with an error, the result is an empty vector, which the caller's size check
    // turns into a failure.
    const auto spoken = ChildProcess::run({"espeak-ng", "-v", "en", "-s", "120", "-w", wav, line});
    if (!spoken || spoken->status != 0) return {};
    const auto converted = ChildProcess::run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-ar", "16000", "-ac", "1", "-f", "s16le", raw});
    if (!converted || converted->status != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The integer division drops an odd trailing byte, and the copy below takes its length from
    // the sample count, so it can't read past the end of the bytes.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Collects what a channel reports. The callbacks may come from the channel's own threads, so the
// three lists share one mutex, and one condition variable wakes the waiting test on any addition.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> sources, translated, statuses;

    // The callbacks capture this object by address, so it has to stay where it is for as long as
    // the channel can still call them.
    void attach(TranslateChannel& channel) {
        channel.onSource = [this](std::string text) { add(sources, std::move(text)); };
        channel.onTranslated = [this](std::string text) { add(translated, std::move(text)); };
        channel.onStatus = [this](std::string text) { add(statuses, std::move(text)); };
    }
    void add(std::vector<std::string>& to, std::string text) {
        std::lock_guard lock(mutex);
        to.push_back(std::move(text));
        changed.notify_all();
    }
    // The predicate runs with the mutex held: it can read the lists directly but must not lock the
    // mutex again. On a timeout the result is the predicate's last value.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
};

// Speech pushed in 20 ms blocks as the desk does, then a pause that ends the phrase.
void say(TranslateChannel& channel, const std::vector<std::int16_t>& samples) {
    // 320 samples are 20 ms at 16 kHz. The last block may be shorter: 1000 samples go out as 320,
    // 320, 320 and 40.
    for (std::size_t at = 0; at < samples.size(); at += 320)
        channel.push(std::span(samples).subspan(at, std::min<std::size_t>(320, samples.size() - at)));
    const std::vector<std::int16_t> quiet(320, 0);
    // 75 blocks of 20 ms make 1.5 s of silence.
    for (int i = 0; i < 75; ++i) channel.push(quiet);
}

std::string lower(std::string text) {
    // The bytes go through unsigned char because tolower is undefined for negative values, which
    // the bytes of accented UTF-8 letters would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

TEST(DeviceTranslateChannel, SpokenEnglishBecomesSpanishText) {
    for (const char* tool : {"espeak-ng", "ffmpeg", "apertium"})
        if (!test::haveProgram(tool)) GTEST_SKIP() << "no " << tool;
    const auto samples = speech("the weather is good today");
    // More than one second of sound, which also rules out the empty vector of a failed conversion.
    ASSERT_GT(samples.size(), 16000u);

    auto channel = DeviceTranslateChannel::make("en", "es");
    // The second channel has the same language on both sides, so its translated text can be
    // compared with its own source text.
    auto same = DeviceTranslateChannel::make("en", "en");
    Heard heard, heardSame;
    heard.attach(*channel);
    heardSame.attach(*same);
    channel->push(samples);  // before it is opened: lost
    channel->open();
    same->open();
    // The model loads in the background; sound counts from then on.
    ASSERT_TRUE(test::eventually([&] { return channel->listening() && same->listening(); }, 60s, test::Waiting {20ms}));
    say(*channel, samples);
    say(*same, samples);
    // The wait is for the translation, as the later of the two texts; the source phrase is then
    // checked to be there as well.
    ASSERT_TRUE(heard.waitFor([&] { return !heard.translated.empty(); }, 120s)) << "nothing translated";
    ASSERT_TRUE(heardSame.waitFor([&] { return !heardSame.translated.empty(); }, 120s));
    {
        // The lists are read under the lock because the channel is still open and may add to them.
        std::lock_guard lock(heard.mutex);
        EXPECT_TRUE(heard.statuses.empty()) << heard.statuses.front();
        ASSERT_FALSE(heard.sources.empty());
        // The model hears synthetic speech only roughly; the phrase must still be the line's.
        const std::string phrase = lower(heard.sources.back());
        EXPECT_NE(phrase.find("weather"), std::string::npos) << phrase;
        // The speech was pushed twice, once before the opening. A count of one shows that the
        // early push gave no phrase of its own.
        ASSERT_EQ(heard.translated.size(), 1u) << "one phrase, once";
        auto pair = ApertiumPair::open("en", "es");
        ASSERT_TRUE(pair);
        // The expected text is made from the phrase as it was recognised, not from the line
        // spoken, so a misheard word doesn't fail the comparison. If the pair can't translate it,
        // the expected value becomes "?", which a real translation won't match.
        EXPECT_EQ(heard.translated.back(), pair->translate(heard.sources.back()).value_or("?"));
        EXPECT_NE(lower(heard.translated.back()).find("tiempo"), std::string::npos) << heard.translated.back();
    }
    {
        std::lock_guard lock(heardSame.mutex);
        EXPECT_EQ(heardSame.translated, std::vector<std::string> {heardSame.sources.back()}) << "passed on unchanged";
    }
    same->stop();
    channel->stop();
}

// A spoken language without a recogniser here, and a pair without a translator, say so; the
// same language both ways needs no translator and hands every phrase on unchanged.
TEST(DeviceTranslateChannel, MissingEnginesAreReportedAndOneLanguageIsPassedOn) {
    auto german = DeviceTranslateChannel::make("de", "en");
    Heard fromGerman;
    fromGerman.attach(*german);
    german->open();
    // The missing recogniser is reported through the status callback after the opening, so the
    // test waits for it instead of reading a result from open.
    ASSERT_TRUE(fromGerman.waitFor([&] { return !fromGerman.statuses.empty(); }, 60s));
    {
        std::lock_guard lock(fromGerman.mutex);
        EXPECT_EQ(fromGerman.statuses.front(), L10n::t("translate.device.noSpeech", TranslateAudio::title("de")));
    }
    german->stop();

    int opened = 0;
    DeviceTranslateChannel::Engines engines;
    // This hook stands in for the lookup of a translator: it counts the calls and returns an empty
    // optional, meaning that there is none for the pair. The other engines stay at their defaults.
    engines.translators = [&](const std::string&, const std::string&) {
        ++opened;
        return std::optional<CaptionTranslator::Engine>();
    };
    auto unknownPair = DeviceTranslateChannel::make("en", "ja", engines);
    Heard toJapanese;
    toJapanese.attach(*unknownPair);
    unknownPair->open();
    ASSERT_TRUE(toJapanese.waitFor([&] { return !toJapanese.statuses.empty(); }, 60s));
    {
        std::lock_guard lock(toJapanese.mutex);
        EXPECT_EQ(toJapanese.statuses.front(),
                  L10n::t("translate.device.noPair", TranslateAudio::title("en"), TranslateAudio::title("ja")));
    }
    unknownPair->stop();
    // The counter is a plain int that the hook changes by reference, so it is read only once the
    // channel has been stopped and settled.
    unknownPair->settle();
    EXPECT_EQ(opened, 1);

    EXPECT_EQ(DeviceTranslateChannel::speechLocale("pt"), "pt-BR");
    EXPECT_EQ(DeviceTranslateChannel::speechLocale("nl"), "nl") << "a code not in the table as it is";
}
