// The recogniser over PocketSphinx: one decoder per recogniser, fed on its own thread. The
// audio thread only copies into a task's ring; the decoder thread resamples to 16 kHz, decodes
// and reports. Tasks are decoded in the order they were started, so a task whose audio was
// ended still delivers its last words while the next one already collects audio.

#include "KorvessaCore/Captions/SpeechRecogniser.hpp"

#include "Platform/SpscRing.hpp"
#include "Platform/WakeSignal.hpp"

#include <pocketsphinx.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace korvessa {

namespace {

constexpr double decodeRate = 16000;
constexpr double ringSeconds = 20;
constexpr double maximumRate = 48000;

class SphinxTask final : public RecognitionTask {
public:
    SphinxTask(SpeechRecogniser::Handler handler, std::shared_ptr<WakeSignal> wake)
        : handler(std::move(handler)), ring(static_cast<std::size_t>(ringSeconds * maximumRate)), wake_(std::move(wake)) {}

    bool append(std::span<const float> samples, double rate) override {
        if (samples.empty() || ended.load(std::memory_order_acquire)) return false;
        if (!(rate >= 8000 && rate <= maximumRate)) return false;
        double expected = 0;
        if (!rate_.compare_exchange_strong(expected, rate) && expected != rate) return false;
        const bool written = ring.write(samples);
        wake_->notify();
        return written;
    }
    void endAudio() override {
        ended.store(true, std::memory_order_release);
        wake_->notify();
    }
    void cancel() override {
        cancelled.store(true, std::memory_order_release);
        ended.store(true, std::memory_order_release);
        wake_->notify();
    }
    double rate() const { return rate_.load(std::memory_order_acquire); }

    SpeechRecogniser::Handler handler;
    SpscRing<float> ring;
    std::atomic<bool> ended {false};
    std::atomic<bool> cancelled {false};

private:
    std::atomic<double> rate_ {0};
    std::shared_ptr<WakeSignal> wake_;
};

struct SwrFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

bool isFiller(const char* word) {
    return word[0] == '<' || word[0] == '[' || (word[0] == '+' && word[1] == '+');
}

std::string plainWord(const char* word) {
    std::string text(word);
    // Alternative pronunciations are spelled "word(2)".
    if (const auto paren = text.find('('); paren != std::string::npos && paren > 0) text.resize(paren);
    return text;
}

class PocketSphinxRecogniser final : public SpeechRecogniser {
public:
    PocketSphinxRecogniser(ps_decoder_t* decoder, int frameRate) : decoder_(decoder), frameRate_(frameRate) {
        thread_ = std::thread([this] { run(); });
    }
    ~PocketSphinxRecogniser() override {
        stopping_.store(true);
        wake_->notify();
        thread_.join();
        ps_free(decoder_);
    }

    std::shared_ptr<RecognitionTask> startTask(Handler handler) override {
        auto task = std::make_shared<SphinxTask>(std::move(handler), wake_);
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(task);
        }
        wake_->notify();
        return task;
    }

private:
    void run() {
        std::vector<float> input(static_cast<std::size_t>(maximumRate / 10));
        std::vector<std::int16_t> output(static_cast<std::size_t>(decodeRate / 10) + 256);
        while (!stopping_.load()) {
            std::shared_ptr<SphinxTask> task;
            {
                std::lock_guard lock(mutex_);
                if (!tasks_.empty()) task = tasks_.front();
            }
            if (!task) {
                wake_->waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
                continue;
            }
            if (task.get() != current_) begin(task.get());
            bool progressed = false;
            while (!task->cancelled.load() && !stopping_.load()) {
                const std::size_t n = task->ring.read(std::span<float>(input));
                if (n == 0) break;
                progressed = true;
                decode(task->rate(), std::span<const float>(input.data(), n), output);
                if (const char* hyp = ps_get_hyp(decoder_, nullptr); hyp && *hyp && lastHypothesis_ != hyp) {
                    lastHypothesis_ = hyp;
                    task->handler(SpeechResult {lastHypothesis_, {}, false}, false);
                }
                if (ps_get_in_speech(decoder_)) heard_ = true;
            }
            const bool drained = task->ring.readable() == 0;
            const bool utteranceOver = heard_ && !ps_get_in_speech(decoder_) && drained;
            if (task->cancelled.load()) {
                ps_end_utt(decoder_);
                finish(task.get());
            } else if ((task->ended.load() && drained) || utteranceOver) {
                if (!task->ended.load()) task->ended.store(true);
                decode(task->rate(), {}, output);
                ps_end_utt(decoder_);
                SpeechResult result = finalResult();
                finish(task.get());
                if (result.words.empty()) task->handler(std::nullopt, true);
                else task->handler(result, false);
            } else if (!progressed) {
                wake_->waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            }
        }
        if (current_) ps_end_utt(decoder_);
    }

    void begin(SphinxTask* task) {
        current_ = task;
        // A new stream counts frames, and so word times, from this task's first sample.
        ps_start_stream(decoder_);
        ps_start_utt(decoder_);
        lastHypothesis_.clear();
        heard_ = false;
        resampler_.reset();
        resamplerRate_ = 0;
    }

    void finish(SphinxTask* task) {
        std::lock_guard lock(mutex_);
        if (!tasks_.empty() && tasks_.front().get() == task) tasks_.pop_front();
        current_ = nullptr;
    }

    // Converts a block (an empty block flushes the converter) and feeds the decoder.
    void decode(double rate, std::span<const float> block, std::vector<std::int16_t>& output) {
        if (rate <= 0) return;
        if (!resampler_ || resamplerRate_ != rate) {
            SwrContext* context = nullptr;
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(decodeRate), &mono,
                                    AV_SAMPLE_FMT_FLT, static_cast<int>(std::lround(rate)), 0, nullptr) < 0 ||
                swr_init(context) < 0) {
                swr_free(&context);
                return;
            }
            resampler_.reset(context);
            resamplerRate_ = rate;
        }
        const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
        auto* out = reinterpret_cast<std::uint8_t*>(output.data());
        const int produced = swr_convert(resampler_.get(), &out, static_cast<int>(output.size()),
                                         block.empty() ? nullptr : &in, static_cast<int>(block.size()));
        if (produced > 0) ps_process_raw(decoder_, output.data(), static_cast<std::size_t>(produced), FALSE, FALSE);
    }

    SpeechResult finalResult() {
        SpeechResult result;
        result.final = true;
        for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
            const char* word = ps_seg_word(seg);
            if (!word || isFiller(word)) continue;
            int first = 0, last = 0;
            ps_seg_frames(seg, &first, &last);
            SpeechWord timed {plainWord(word), static_cast<double>(first) / frameRate_,
                              static_cast<double>(last - first + 1) / frameRate_};
            if (!result.text.empty()) result.text += ' ';
            result.text += timed.text;
            result.words.push_back(std::move(timed));
        }
        return result;
    }

    ps_decoder_t* decoder_;
    const int frameRate_;
    std::shared_ptr<WakeSignal> wake_ = std::make_shared<WakeSignal>();
    std::mutex mutex_;
    std::deque<std::shared_ptr<SphinxTask>> tasks_;
    std::atomic<bool> stopping_ {false};
    std::thread thread_;
    // Decoder thread only.
    SphinxTask* current_ = nullptr;
    std::string lastHypothesis_;
    bool heard_ = false;
    std::unique_ptr<SwrContext, SwrFree> resampler_;
    double resamplerRate_ = 0;
};

const std::filesystem::path englishModel = "/usr/share/pocketsphinx/model/en-us";

} // namespace

bool SpeechRecogniser::available(const std::string& locale) {
    if (locale != "en-US") return false;
    const std::filesystem::path& model = englishModel;
    std::error_code ec;
    return std::filesystem::exists(model / "en-us" / "mdef", ec) && std::filesystem::exists(model / "en-us.lm.bin", ec) &&
           std::filesystem::exists(model / "cmudict-en-us.dict", ec);
}

std::shared_ptr<SpeechRecogniser> SpeechRecogniser::make(const std::string& locale) {
    if (!available(locale)) return nullptr;
    const std::filesystem::path& model = englishModel;
    const std::string hmm = (model / "en-us").string(), lm = (model / "en-us.lm.bin").string(),
                      dict = (model / "cmudict-en-us.dict").string();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
    if (!config) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    const int frameRate = cmd_ln_int32_r(config, "-frate");
    cmd_ln_free_r(config);
    if (!decoder) return nullptr;
    return std::make_shared<PocketSphinxRecogniser>(decoder, frameRate > 0 ? frameRate : 100);
}

} // namespace korvessa
