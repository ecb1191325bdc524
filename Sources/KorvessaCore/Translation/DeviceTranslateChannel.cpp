/*
 * Turns pushed 16 kHz samples into recognised phrases and those into translated text. Opening
 * loads the recogniser and the translator side by side on global queues; pushed sound then feeds a
 * recognition task that is replaced at each phrase end, and its results return through heard and
 * say to pump. The run's state is changed on queue_, and slow work hops off it and back. Blocks
 * hold the channel weakly, so it must be owned by a shared_ptr: without one, weak.lock() gives
 * nothing and the calls do nothing.
 */
#include "KorvessaCore/Translation/DeviceTranslateChannel.hpp"

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Captions/SpeechRecogniser.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/DispatchQueue.hpp"

#include <cmath>
#include <map>

namespace korvessa {

namespace {

constexpr double rate = 16000;

// The returned engine captures the pair, so the pair lives as long as any copy of the engine.
std::optional<CaptionTranslator::Engine> localTranslator(const std::string& from, const std::string& to) {
    std::shared_ptr<ApertiumPair> pair = ApertiumPair::open(from, to);
    if (!pair) return std::nullopt;
    return CaptionTranslator::Engine([pair](const std::string& line) { return pair->translate(line); });
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    // Text of spaces alone ends here, so the last-character search below always finds something: "
    // hi " has first 1 and last 2, giving length 2.
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

std::string DeviceTranslateChannel::speechLocale(const std::string& code) {
    static const std::map<std::string, std::string> table = {
        {"tr", "tr-TR"}, {"en", "en-US"}, {"ar", "ar-SA"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"es", "es-ES"}, {"ru", "ru-RU"},
        {"zh", "zh-CN"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"fa", "fa-IR"}, {"pt", "pt-BR"}, {"it", "it-IT"}, {"uk", "uk-UA"},
    };
    const auto it = table.find(code);
    return it == table.end() ? code : it->second;
}

std::shared_ptr<DeviceTranslateChannel> DeviceTranslateChannel::make(std::string from, std::string to, Engines engines) {
    return std::make_shared<DeviceTranslateChannel>(std::move(from), std::move(to), std::move(engines));
}

DeviceTranslateChannel::DeviceTranslateChannel(std::string from, std::string to, Engines engines)
    : from_(std::move(from)), to_(std::move(to)), engines_(std::move(engines)),
      queue_(std::make_unique<DispatchQueue>("korvessa.translate.device")) {
    // Each engine is filled in separately, so a caller may supply just one; open calls both
    // without testing them.
    if (!engines_.recognisers) engines_.recognisers = [](const std::string& locale) { return SpeechRecogniser::make(locale); };
    if (!engines_.translators) engines_.translators = localTranslator;
}

DeviceTranslateChannel::~DeviceTranslateChannel() {
    if (task_) task_->cancel();
}

void DeviceTranslateChannel::open() {
    std::weak_ptr<DeviceTranslateChannel> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        // Opening a channel that already runs does nothing; stopped_ starts true, so the first
        // open passes.
        if (!self || !self->stopped_) return;
        self->stopped_ = false;
        // The load below carries this number. If open gives 1, stop 2 and a new open 3, a
        // recogniser loaded for run 1 is dropped when it arrives.
        const std::uint64_t run = ++self->run_;
        // Loading a model or opening a pair takes a while: neither waits for the other.
        DispatchQueue::global(QoS::userInitiated).async([weak, run] {
            auto self = weak.lock();
            if (!self) return;
            auto recogniser = self->engines_.recognisers(speechLocale(self->from_));
            if (!recogniser && self->onStatus)
                self->onStatus(L10n::t("translate.device.noSpeech", TranslateAudio::title(self->from_)));
            self->queue_->async([weak, run, recogniser] {
                auto self = weak.lock();
                if (!self || self->stopped_ || run != self->run_ || !recogniser) return;
                self->recogniser_ = recogniser;
                self->startTask();
            });
        });
        // With the same language on both sides no translator is needed: say hands the line
        // straight to onTranslated.
        if (self->from_ == self->to_) return;
        DispatchQueue::global(QoS::utility).async([weak] {
            auto self = weak.lock();
            if (!self) return;
            auto engine = self->engines_.translators(self->from_, self->to_);
            if (!engine) {
                if (self->onStatus)
                    self->onStatus(L10n::t("translate.device.noPair", TranslateAudio::title(self->from_), TranslateAudio::title(self->to_)));
                return;
            }
            // No run check here: the engine depends only on the two languages, which are constant,
            // so one that arrives late still fits. The pump call takes up phrases finished while
            // the pair was opening.
            self->queue_->async([weak, engine] {
                auto self = weak.lock();
                if (!self) return;
                self->session_ = engine;
                self->pump();
            });
        });
    });
}

void DeviceTranslateChannel::startTask() {
    const std::uint64_t run = run_;
    std::weak_ptr<DeviceTranslateChannel> weak = weak_from_this();
    auto slot = std::make_shared<std::weak_ptr<RecognitionTask>>();
    task_ = recogniser_->startTask([weak, run, slot](const std::optional<SpeechResult>& result, bool) {
        if (!result) return;
        auto self = weak.lock();
        if (!self) return;
        // Text and flag are copied before the hop to queue_, because the block runs after this
        // callback may have returned and its result gone.
        const std::string text = result->text;
        const bool final = result->final;
        self->queue_->async([weak, run, slot, text, final] {
            auto self = weak.lock();
            if (self) self->heard(run, slot->lock(), text, final);
        });
    });
    *slot = task_;
    heardSpeech_ = false;
    quietFrames_ = taskFrames_ = 0;
}

void DeviceTranslateChannel::endTask() {
    // Ends the sound instead of cancelling, so the final text of the phrase can still arrive after
    // the channel has let go of the task.
    if (task_) task_->endAudio();
    task_.reset();
}

void DeviceTranslateChannel::push(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    // The span belongs to the caller and the block runs later, so the samples are copied first.
    std::vector<std::int16_t> copy(samples.begin(), samples.end());
    std::weak_ptr<DeviceTranslateChannel> weak = weak_from_this();
    queue_->async([weak, copy = std::move(copy)] {
        auto self = weak.lock();
        if (!self || self->stopped_ || !self->task_) return;  // before the recogniser runs: lost
        auto& floats = self->scratch_;
        floats.resize(copy.size());
        double energy = 0;
        for (std::size_t i = 0; i < copy.size(); ++i) {
            floats[i] = static_cast<float>(copy[i]) / 32768.0f;
            energy += static_cast<double>(floats[i]) * floats[i];
        }
        self->task_->append(floats, rate);
        self->taskFrames_ += copy.size();
        // Loudness is the block's RMS on a scale of 1, so 0.01 is about 328 in 16-bit units. Quiet
        // counts only once speech was heard, and one louder block starts the count again; silence
        // before a phrase never ends it as a pause.
        if (std::sqrt(energy / static_cast<double>(copy.size())) > 0.01) {
            self->heardSpeech_ = true;
            self->quietFrames_ = 0;
        } else if (self->heardSpeech_) {
            self->quietFrames_ += copy.size();
        }
        // A pause after speech, or a phrase grown long, ends the phrase: the recogniser gives
        // its final text and the next phrase is listened for at once.
        if ((self->heardSpeech_ && static_cast<double>(self->quietFrames_) >= pauseSeconds * rate) ||
            static_cast<double>(self->taskFrames_) >= longestPhraseSeconds * rate) {
            // The limits are 0.6 × 16000 = 9600 quiet frames, or 192000 frames in all. With blocks
            // of 1600, the sixth quiet block in a row ends the phrase. The old task must end
            // first, since startTask overwrites task_.
            self->endTask();
            self->startTask();
        }
    });
}

void DeviceTranslateChannel::heard(std::uint64_t run, const std::shared_ptr<RecognitionTask>&, const std::string& text, bool final) {
    // The run number stays the same from phrase to phrase, so the final text of an ended task
    // still counts while the next task is already listening.
    if (stopped_ || run != run_) return;
    if (final) say(text);
    else if (!text.empty() && onSource) onSource(text);
}

void DeviceTranslateChannel::say(const std::string& text) {
    const std::string line = trimmed(text);
    if (line.empty()) return;
    if (onSource) onSource(line);
    if (from_ == to_) {
        if (onTranslated) onTranslated(line);
        return;
    }
    // The phrase being translated has already left this list. If B, C and D arrive while A is
    // translated, B is dropped.
    phrases_.push_back(line);
    while (phrases_.size() > waitingPhrases) phrases_.pop_front();
    pump();
}

void DeviceTranslateChannel::pump() {
    // Called whenever something may have become ready: a phrase, the engine or a finished
    // translation. It returns unless all conditions hold, so calling it too often is harmless.
    if (busy_ || stopped_ || !session_ || phrases_.empty()) return;
    std::string phrase = std::move(phrases_.front());
    phrases_.pop_front();
    busy_ = true;
    std::weak_ptr<DeviceTranslateChannel> weak = weak_from_this();
    DispatchQueue::global(QoS::utility).async([weak, engine = *session_, phrase] {
        const std::string translated = engine(phrase).value_or(std::string());
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak, translated] {
            auto self = weak.lock();
            if (!self) return;
            if (!translated.empty() && !self->stopped_ && self->onTranslated) self->onTranslated(translated);
            // Cleared even when the translation failed or the channel stopped; otherwise no later
            // phrase would ever be taken.
            self->busy_ = false;
            self->pump();
        });
    });
}

void DeviceTranslateChannel::stop() {
    std::weak_ptr<DeviceTranslateChannel> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->stopped_ = true;
        // Makes results already on their way fail the check in heard. The translator in session_
        // is kept for the next open.
        ++self->run_;
        self->phrases_.clear();
        if (self->task_) self->task_->cancel();
        self->task_.reset();
        self->recogniser_.reset();
    });
}

// The empty block runs behind the work queued before it. Loads and translations still on the
// global queues are not waited for.
void DeviceTranslateChannel::settle() { queue_->sync([] {}); }

bool DeviceTranslateChannel::listening() {
    bool running = false;
    queue_->sync([&] { running = !stopped_ && task_ != nullptr; });
    return running;
}

} // namespace korvessa
