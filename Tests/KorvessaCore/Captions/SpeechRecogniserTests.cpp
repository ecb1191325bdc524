// The PocketSphinx recogniser against recorded speech with its transcription: read aloud
// clips, resampled by ffmpeg to the desk's 48 kHz and pushed in mix-sized blocks.

#include "KorvessaCore/Captions/SpeechRecogniser.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path clipFolder = "/usr/share/pocketsphinx/test/data/librivox";

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        if (word != "<s>" && word != "</s>" && word.front() != '(') words.push_back(word);
    return words;
}

std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The clip as mono 32-bit floats at 48 kHz, converted by ffmpeg.
std::vector<float> clipAt48k(const std::filesystem::path& wav) {
    const auto result = ChildProcess::run({"ffmpeg", "-v", "error", "-i", wav.string(), "-ac", "1", "-ar", "48000", "-f",
                                           "f32le", "-"});
    EXPECT_TRUE(result && result->status == 0) << (result ? result->err : "ffmpeg did not start");
    std::vector<float> samples(result ? result->out.size() / sizeof(float) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), result->out.data(), samples.size() * sizeof(float));
    return samples;
}

struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechResult> results;
    bool failed = false;
    bool done = false;
};

} // namespace

TEST(SpeechRecogniser, OnlyEnglishHasAModelHere) {
    EXPECT_NE(SpeechRecogniser::make("en-US"), nullptr);
    for (const char* locale : {"tr-TR", "de-DE", "fr-FR", "es-ES", "ar-SA", ""})
        EXPECT_EQ(SpeechRecogniser::make(locale), nullptr) << locale;
}

TEST(SpeechRecogniser, ReadAloudClipsArePartialThenFinalWithRisingWordTimes) {
    ASSERT_TRUE(test::haveProgram("ffmpeg"));
    std::map<std::string, std::string> truth;
    {
        std::ifstream in(clipFolder / "transcription");
        for (std::string line; std::getline(in, line);) {
            const auto open = line.rfind('('), close = line.rfind(')');
            if (open != std::string::npos && close > open) truth[line.substr(open + 1, close - open - 1)] = line;
        }
    }
    ASSERT_EQ(truth.size(), 5u);
    auto recogniser = SpeechRecogniser::make("en-US");
    ASSERT_NE(recogniser, nullptr);

    std::size_t errors = 0, reference = 0;
    double audioSeconds = 0, decodeSeconds = 0;
    for (const auto& [id, line] : truth) {
        const std::vector<float> clip = clipAt48k(clipFolder / (id + ".wav"));
        ASSERT_GT(clip.size(), 48000u) << id;
        Collected collected;
        const auto began = std::chrono::steady_clock::now();
        auto task = recogniser->startTask([&](const std::optional<SpeechResult>& result, bool error) {
            std::lock_guard lock(collected.mutex);
            if (result) collected.results.push_back(*result);
            collected.failed = collected.failed || error;
            collected.done = error || (result && result->final);
            collected.changed.notify_all();
        });
        // 10 ms blocks as the desk's mix delivers them, then half a second of quiet.
        for (std::size_t at = 0; at < clip.size(); at += 480)
            ASSERT_TRUE(task->append(std::span(clip).subspan(at, std::min<std::size_t>(480, clip.size() - at)), 48000));
        const std::vector<float> quiet(24000, 0.0f);
        task->append(quiet, 48000);
        task->endAudio();
        {
            std::unique_lock lock(collected.mutex);
            ASSERT_TRUE(collected.changed.wait_for(lock, 120s, [&] { return collected.done; })) << id;
        }
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const double seconds = static_cast<double>(clip.size() + quiet.size()) / 48000;
        audioSeconds += seconds;

        ASSERT_FALSE(collected.failed) << id;
        ASSERT_GE(collected.results.size(), 2u) << id;
        const SpeechResult& final = collected.results.back();
        EXPECT_TRUE(final.final);
        for (std::size_t i = 0; i + 1 < collected.results.size(); ++i) {
            EXPECT_FALSE(collected.results[i].final) << id;
            EXPECT_TRUE(collected.results[i].words.empty()) << "partials carry no times";
        }
        ASSERT_FALSE(final.words.empty()) << id;
        double previous = -1;
        for (const SpeechWord& word : final.words) {
            EXPECT_GT(word.start, previous) << id << " " << word.text;
            EXPECT_GT(word.duration, 0) << word.text;
            EXPECT_LE(word.start + word.duration, seconds + 0.05) << word.text;
            previous = word.start;
        }
        const auto expected = wordsOf(line), heard = wordsOf(final.text);
        errors += editDistance(expected, heard);
        reference += expected.size();
        std::cout << id << ": " << final.text << "\n";
    }
    const double wordErrorRate = static_cast<double>(errors) / reference;
    std::cout << "word error rate " << wordErrorRate << " (" << errors << "/" << reference << "), real-time factor "
              << decodeSeconds / audioSeconds << "\n";
    EXPECT_LE(wordErrorRate, 0.40);

    // Another task after the clips still works, and a cancelled one reports nothing.
    std::atomic<int> calls {0};
    auto cancelled = recogniser->startTask([&](const std::optional<SpeechResult>&, bool) { ++calls; });
    cancelled->cancel();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), 0);
}
