// Speech to caption line, live: each LibriVox clip is fed to the recogniser in 10 ms blocks at
// the pace a microphone delivers them. For every word of the final line, the latency is the time
// from the end of that word in the audio to the first result that holds it; the final line's
// latency is counted from the clip's last block. Also the cost of handing one block over, which
// is all captions add to the mix thread.
//   bench_caption_latency [CLIP.wav ...]   (the pocketsphinx test clips when none are given)
#include "KorvessaCore/Captions/SpeechRecogniser.hpp"
#include "Platform/ChildProcess.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace korvessa;
using Clock = std::chrono::steady_clock;

namespace {

// ffmpeg decodes any input to mono 48 kHz floats on its standard output. A failed run gives an
// empty vector, which main reports as an unreadable clip. The division drops trailing bytes that
// do not fill a whole float.
std::vector<float> clipAt48k(const std::string& wav) {
    const auto result = ChildProcess::run({"ffmpeg", "-v", "error", "-i", wav, "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> samples(result && result->status == 0 ? result->out.size() / sizeof(float) : 0);
    if (!samples.empty()) std::memcpy(samples.data(), result->out.data(), samples.size() * sizeof(float));
    return samples;
}

std::size_t wordCount(const std::string& line) {
    std::istringstream in(line);
    std::size_t n = 0;
    for (std::string word; in >> word;) ++n;
    return n;
}

// Takes the nearest rank without interpolating: for ten values, p 0.95 gives 0.95 * 9 + 0.5 =
// 9.05, so index 9, the largest. The vector is a copy, so sorting leaves the caller's order alone.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> clips;
    for (int i = 1; i < argc; ++i) clips.emplace_back(argv[i]);
    if (clips.empty())
        for (const auto& entry : std::filesystem::directory_iterator("/usr/share/pocketsphinx/test/data/librivox"))
            if (entry.path().extension() == ".wav") clips.push_back(entry.path().string());
    // Directory iteration has no set order; sorting makes runs comparable.
    std::sort(clips.begin(), clips.end());
    const auto recogniser = SpeechRecogniser::make("en-US");
    if (!recogniser) {
        std::fprintf(stderr, "no English recogniser on this machine\n");
        return 1;
    }
    // Pooled over all clips: one entry per word heard, per clip and per block.
    std::vector<double> wordLatency, finalLatency, handOver;
    for (const std::string& clip : clips) {
        const std::vector<float> samples = clipAt48k(clip);
        if (samples.empty()) {
            std::fprintf(stderr, "cannot read %s\n", clip.c_str());
            return 1;
        }
        struct Heard {
            double at;
            std::size_t words;
        };
        // Guards heard, final and failed, which the result callback writes and this thread reads.
        // They are declared before the task, so they are destroyed after it.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Heard> heard;
        std::optional<SpeechResult> final;
        bool failed = false;
        // Zero of the clip's time line: block due times, result times and the recogniser's word
        // times are all compared against it.
        const Clock::time_point start = Clock::now();
        const auto since = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        auto task = recogniser->startTask([&](const std::optional<SpeechResult>& result, bool error) {
            std::lock_guard guard(mutex);
            if (error || !result) {
                failed = true;
            } else {
                heard.push_back({since(), wordCount(result->text)});
                if (result->final) final = *result;
            }
            changed.notify_all();
        });
        constexpr std::size_t block = 480;
        for (std::size_t at = 0; at < samples.size(); at += block) {
            // Due times count from start, not from the previous block, so a late wake-up does not
            // add up over the clip. The block at sample 4800 is due at 100 ms.
            std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1'000'000 / 48'000));
            const auto n = std::min(block, samples.size() - at);
            // Only append is timed, not the sleep before it.
            const auto before = Clock::now();
            task->append(std::span<const float>(samples.data() + at, n), 48'000);
            handOver.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        }
        // Read before endAudio, so the work of finishing the line counts towards its latency.
        const double audioEnd = since();
        task->endAudio();
        std::unique_lock lock(mutex);
        // The predicate also catches a result that came before the wait began. The lock is then
        // held to the end of the loop body, so the reads of heard below are guarded.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return final.has_value() || failed; });
        if (!final) {
            std::fprintf(stderr, "%s: no final line\n", clip.c_str());
            return 1;
        }
        // A final result is pushed to heard before final is set, so back() has an entry here.
        finalLatency.push_back(heard.back().at - audioEnd);
        for (std::size_t i = 0; i < final->words.size(); ++i) {
            const double spokenEnd = final->words[i].start + final->words[i].duration;
            // Matches by position, not spelling: word i counts as heard at the first result with
            // more than i words. If word 2 ends at 0.9 s and results hold 2 words at 0.8 s and 4
            // at 1.1 s, its latency is 0.2 s.
            const auto first = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.words > i; });
            // A result may arrive before the word's reported end; that counts as zero rather than
            // pulling the figures below it.
            if (first != heard.end()) wordLatency.push_back(std::max(0.0, first->at - spokenEnd));
        }
        std::printf("%s: %zu words, %zu results, final %.3f s after the audio ended\n",
                    std::filesystem::path(clip).filename().c_str(), final->words.size(), heard.size(), finalLatency.back());
    }
    std::printf("word latency: median %.3f s, p95 %.3f s over %zu words\n", percentile(wordLatency, 0.5),
                percentile(wordLatency, 0.95), wordLatency.size());
    std::printf("final line: median %.3f s after the last block\n", percentile(finalLatency, 0.5));
    std::printf("hand-over per 10 ms block on the mix thread: median %.2f us, p99 %.2f us (captions off: none)\n",
                percentile(handOver, 0.5), percentile(handOver, 0.99));
    return 0;
}
