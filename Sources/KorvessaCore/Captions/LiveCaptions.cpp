/*
 * Turns microphone blocks into a fading caption line, its translations and timed cues for the
 * transcript. start loads a recogniser in the background, then opens a recognition task and the
 * translators on the main thread; push feeds the task, and its results come back through handle.
 * One mutex guards the shared state, while startToken_ marks stale loads and generation_ marks
 * stale tasks. A task ends with a final result, an error or a roll-over, and openTask then begins
 * the next. Late words of a rolled-over task still reach the transcript but no longer change the
 * screen.
 */
#include "KorvessaCore/Captions/LiveCaptions.hpp"

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cctype>

namespace korvessa {

namespace {

// Counted in bytes of the string, so a letter that takes two bytes in UTF-8 counts twice.
constexpr std::size_t lineTail = 96;
constexpr double fadeSeconds = 3.5;
// A task older than this is replaced at the next moment without fresh results, so that the cut
// tends to fall between phrases.
constexpr double rollOverAge = 50;
constexpr double rollOverQuiet = 1.2;

// The last 96 characters, starting at a word when the tail holds a space.
std::string tailOf(const std::string& text) {
    if (text.size() <= lineTail) return text;
    std::string tail = text.substr(text.size() - lineTail);
    if (const auto space = tail.find(' '); space != std::string::npos) tail.erase(0, space + 1);
    return tail;
}

} // namespace

std::shared_ptr<LiveCaptions> LiveCaptions::make(Environment environment) {
    return std::make_shared<LiveCaptions>(std::move(environment));
}

LiveCaptions::LiveCaptions(Environment environment) : environment_(std::move(environment)) {}

const std::vector<std::string>& LiveCaptions::languages() {
    static const std::vector<std::string> list {"tr-TR", "en-US", "de-DE", "fr-FR", "es-ES", "ar-SA"};
    return list;
}

const std::vector<std::string>& LiveCaptions::targets() {
    static const std::vector<std::string> list {"en", "tr", "de", "fr", "es", "ar"};
    return list;
}

std::string LiveCaptions::language(const UserDefaults& defaults) {
    const auto stored = defaults.string("korvessa.captions.language");
    if (stored && std::find(languages().begin(), languages().end(), *stored) != languages().end()) return *stored;
    // Without a listed locale in the settings, the first two letters of this one choose: "DE"
    // becomes "de" and matches "de-DE". When it is unset, "tr" gives "tr-TR"; when nothing
    // matches, the result is "en-US".
    std::string you = defaults.string("korvessa.translate.you").value_or("tr").substr(0, 2);
    std::transform(you.begin(), you.end(), you.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& locale : languages())
        if (!you.empty() && locale.rfind(you, 0) == 0) return locale;
    return "en-US";
}

std::vector<std::string> LiveCaptions::screen(const UserDefaults& defaults) {
    // A stored array wins over the older single setting even when it is empty. Entries that are
    // not strings are skipped.
    if (const auto stored = defaults.object("korvessa.captions.screen"); stored && stored->is_array()) {
        std::vector<std::string> out;
        for (const auto& entry : *stored)
            if (entry.is_string()) out.push_back(entry.get<std::string>());
        return out;
    }
    if (const auto older = defaults.string("korvessa.captions.translate"); older && !older->empty()) return {"", *older};
    return {""};
}

// Keeps the stored order and drops the spoken language, unknown codes and repeats. With "tr-TR"
// spoken and tr, de, de, fr, es, ar stored, the result is de, fr, es.
std::vector<std::string> LiveCaptions::translations(const UserDefaults& defaults) {
    const std::string spoken = language(defaults).substr(0, 2);
    std::vector<std::string> out;
    for (const std::string& code : screen(defaults)) {
        if (code.empty() || code == spoken || std::find(targets().begin(), targets().end(), code) == targets().end())
            continue;
        if (std::find(out.begin(), out.end(), code) != out.end()) continue;
        out.push_back(code);
        if (out.size() == 3) break;
    }
    return out;
}

int LiveCaptions::size(const UserDefaults& defaults) {
    const auto value = defaults.object("korvessa.captions.size");
    return value && value->is_number_integer() ? value->get<int>() : 1;
}

std::vector<std::string> LiveCaptions::recognisable() {
    std::vector<std::string> out;
    for (const std::string& locale : languages())
        if (SpeechRecogniser::available(locale)) out.push_back(locale);
    return out;
}

UserDefaults& LiveCaptions::defaults() const {
    return environment_.defaults ? *environment_.defaults : UserDefaults::standard();
}

// Measures the age of the line and of the task. Cue times come from the transcript's own clock
// instead.
double LiveCaptions::now() const {
    return environment_.clock ? environment_.clock() : HostClock::nowSeconds();
}

void LiveCaptions::onMain(double delay, std::function<void()> work) const {
    if (environment_.onMain) environment_.onMain(delay, std::move(work));
    else if (delay <= 0) DispatchQueue::main().async(std::move(work));
    else DispatchQueue::main().asyncAfter(std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(delay)), std::move(work));
}

void LiveCaptions::start() {
    std::uint64_t token;
    {
        std::lock_guard lock(mutex_);
        if (on_.load()) return;
        // Each start takes a new number, so of two starts made before a model has loaded only the
        // later one takes effect.
        token = ++startToken_;
    }
    const std::string locale = language(defaults());
    std::weak_ptr<LiveCaptions> weak = weak_from_this();
    // Loading a model takes a while: it happens off the main thread, and a stop or another
    // start meanwhile makes the answer stale.
    auto load = [weak, token, locale] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<SpeechRecogniser> recogniser;
        {
            std::lock_guard lock(self->mutex_);
            // Only the lookup is locked. Loading under this mutex would hold up push on the audio
            // thread.
            if (self->loadedLocale_ == locale) recogniser = self->loaded_;
        }
        if (!recogniser)
            recogniser = self->environment_.recognisers ? self->environment_.recognisers(locale) : SpeechRecogniser::make(locale);
        self->onMain(0, [weak, token, locale, recogniser] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                // This test comes before the one for a missing recogniser, so a load made stale by
                // stop or a newer start also fails silently.
                if (self->startToken_ != token) return;
                if (recogniser) {
                    self->loadedLocale_ = locale;
                    self->loaded_ = recogniser;
                    self->recogniser_ = recogniser;
                    self->on_.store(true);
                }
            }
            if (!recogniser) {
                self->fail(L10n::t("captions.unavailable"));
                return;
            }
            // Both calls take mutex_ themselves, so they come after the locked block.
            self->openTask();
            self->openTranslators();
        });
    };
    if (environment_.background) environment_.background(std::move(load));
    else DispatchQueue::global(QoS::userInitiated).async(std::move(load));
}

void LiveCaptions::fail(const std::string& message) {
    if (onStatus) onStatus(message);
    if (onFailed) onFailed();
}

void LiveCaptions::openTask() {
    std::lock_guard lock(mutex_);
    // Calls arrive through delayed posts, possibly after a stop or when another post has already
    // opened a task; such calls do nothing.
    if (!on_.load() || !recogniser_ || task_) return;
    const std::uint64_t generation = generation_;
    startedAt_ = now();
    heardInTask_ = false;
    auto words = std::make_shared<TaskWords>();
    words_ = words;
    std::weak_ptr<LiveCaptions> weak = weak_from_this();
    // The callback carries its own generation and word record, so a late result is recognised as
    // old yet still uses the right time base. It locks mutex_, which is held here and around
    // append, endAudio and cancel, so a recogniser must not run it from inside those calls.
    task_ = recogniser_->startTask([weak, generation, words](const std::optional<SpeechResult>& result, bool error) {
        if (auto self = weak.lock()) self->handle(generation, words, result, error);
    });
}

void LiveCaptions::push(std::span<const float> samples, double rate) {
    // The atomic test spares the audio thread the lock while captions are off.
    if (!on_.load(std::memory_order_relaxed) || samples.empty() || rate <= 0) return;
    std::lock_guard lock(mutex_);
    if (!task_) return;  // between tasks: the block is lost
    if (words_ && !words_->started) {
        // The first block alone fixes the task's time base. The clock reads the end of the block,
        // so its length is taken off: 4800 samples at 48000 Hz last 0.1 s, and a clock of 12.0
        // gives 11.9. If no clock is set at this moment, the task has no base and its words stay
        // out of the transcript.
        words_->started = true;
        if (const auto clock = transcript_.clock())
            words_->base = std::pair(transcript_.currentSession(), clock() - static_cast<double>(samples.size()) / rate);
    }
    task_->append(samples, rate);
    const double t = now();
    // Quiet means no new result, not silent samples. For a task opened at 100 with its last result
    // at 149.5, a block at 151 rolls over, as 51 is above 50 and 1.5 above 1.2.
    if (t - startedAt_ > rollOverAge && t - heardAt_ > rollOverQuiet) rollOver();
}

void LiveCaptions::rollOver() {
    heardInTask_ = false;
    // Raising the generation first keeps the ended task off the screen. endAudio, unlike the
    // cancel in stop, leaves it room to deliver its last words. The next task is posted rather
    // than opened here, because openTask needs the lock that the caller holds.
    ++generation_;
    if (task_) task_->endAudio();
    task_.reset();
    std::weak_ptr<LiveCaptions> weak = weak_from_this();
    onMain(0, [weak] {
        if (auto self = weak.lock()) self->openTask();
    });
}

// Gives the audio that follows a new task, whose first block asks the transcript clock again.
void LiveCaptions::rollOverIfRunning() {
    std::lock_guard lock(mutex_);
    if (on_.load() && task_) rollOver();
}

void LiveCaptions::handle(std::uint64_t generation, const std::shared_ptr<TaskWords>& words,
                          const std::optional<SpeechResult>& result, bool error) {
    std::vector<SpeechWord> fresh;
    std::optional<CaptionCue> taken;
    std::optional<std::pair<int, double>> base;
    bool due = false;
    {
        // Cues are only collected under this lock and handed to the transcript after it is
        // released.
        std::lock_guard lock(mutex_);
        const bool live = generation == generation_ && on_.load();
        if (live && result) {
            // The first result of a task begins a new line, so translations of the previous one go
            // now. Until then the old line may stay on screen.
            if (!heardInTask_) {
                translated_.clear();
                submitted_.clear();
            }
            heardInTask_ = true;
            text_ = tailOf(result->text);
            heardAt_ = now();
            // The shortened text is the key by which a delivery is matched, so the same string
            // must be both noted and submitted. Every version of the current line is kept, so a
            // translation of a slightly older version can show until a newer one arrives.
            if (!translators_.empty()) submitted_.insert(text_);
            for (auto& [code, translator] : translators_) translator->submit(text_);
        }
        // Done for stale tasks too, since words spoken before a roll-over still belong to the
        // recording.
        base = words->base;
        if (base && result) {
            const bool timed = std::any_of(result->words.begin(), result->words.end(),
                                           [](const SpeechWord& w) { return w.duration > 0; });
            if (timed) {
                double sealed = words->sealedUntil;
                for (const SpeechWord& word : result->words) {
                    // A result can repeat words already taken, so those starting before the sealed
                    // time are skipped, with 0.01 s of slack. With 2.0 sealed, a word at 1.5 is
                    // dropped, while one at 1.995 lasting 0.4 s is taken and moves the mark to
                    // 2.395. Comparing with the old mark keeps overlapping words of the same
                    // result.
                    if (word.start >= words->sealedUntil - 0.01) fresh.push_back(word);
                    sealed = std::max(sealed, word.start + word.duration);
                }
                words->sealedUntil = sealed;
                // Timed words replace the untimed text, which would otherwise put the same speech
                // in the transcript twice.
                words->pending.reset();
            } else if (!result->text.empty()) {
                if (const auto clock = transcript_.clock()) {
                    const double t = clock();
                    // Without word times, only the newest text is kept, together with the times of
                    // its first and latest result.
                    words->pending = TaskWords::Pending {result->text, words->pending ? words->pending->from : t, t};
                }
            }
        }
        // An error also closes the pending text, so it is not lost. Results heard at 10 and 12 s
        // give a cue from 9.4 to 12.3.
        if ((error || (result && result->final)) && words->pending && base) {
            taken = CaptionCue {words->pending->from - 0.6, words->pending->to + 0.3, words->pending->text};
            words->pending.reset();
        }
        // Only the live task may do this; the end of an older one would otherwise drop the task
        // that replaced it. The raised generation makes further callbacks of this task stale.
        if (live && (error || (result && result->final))) {
            translated_.clear();
            submitted_.clear();
            ++generation_;
            task_.reset();
            due = true;
        }
    }
    if (base && !fresh.empty()) transcript_.commit(fresh, base->first, base->second);
    if (taken && base) transcript_.append(*taken, base->first);
    if (due) {
        std::weak_ptr<LiveCaptions> weak = weak_from_this();
        // The pause keeps a recogniser that fails at once from being restarted in a tight loop.
        onMain(0.2, [weak] {
            if (auto self = weak.lock()) self->openTask();
        });
    }
}

void LiveCaptions::openTranslators() {
    const std::vector<std::string> codes = translations(defaults());
    if (codes.empty()) return;
    const bool possible = environment_.canTranslate ? environment_.canTranslate() : !ApertiumPair::installedPairs().empty();
    if (!possible) {
        if (onStatus) onStatus(L10n::t("captions.translate.old"));
        return;
    }
    const std::string source = language(defaults()).substr(0, 2);
    std::weak_ptr<LiveCaptions> weak = weak_from_this();
    std::map<std::string, std::shared_ptr<CaptionTranslator>> made;
    for (const std::string& code : codes) {
        auto translator = CaptionTranslator::make(
            source, code,
            [weak, code](const std::string& line, const std::string& translation) {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->mutex_);
                // Drops translations for a language no longer shown or for a line that has left
                // the screen.
                if (self->translators_.count(code) && self->submitted_.count(line)) self->translated_[code] = translation;
            },
            environment_.engines);
        translator->onProblem = [weak](const std::string& message) {
            if (auto self = weak.lock())
                self->onMain(0, [weak, message] {
                    if (auto self = weak.lock(); self && self->onStatus) self->onStatus(message);
                });
        };
        // Without a handler the offer stays unset, and a missing pair goes straight to the problem
        // message.
        if (onPackMissing)
            translator->offerPack = [weak, source, code](std::function<void()> done) {
                if (auto self = weak.lock())
                    self->onMain(0, [weak, source, code, done] {
                        if (auto self = weak.lock(); self && self->onPackMissing) self->onPackMissing(source, code, done);
                    });
            };
        made[code] = translator;
    }
    {
        std::lock_guard lock(mutex_);
        // Published before prepare runs, because a delivery is accepted only if its code is found
        // in this map.
        translators_ = made;
    }
    for (auto& [code, translator] : made) translator->prepare();
}

std::optional<LiveCaptions::Lines> LiveCaptions::current() {
    const std::vector<std::string> codes = translations(defaults());
    const std::vector<std::string> shown = screen(defaults());
    std::lock_guard lock(mutex_);
    // A line last heard at 20.0 is gone from 23.5 on, without any timer.
    if (!on_.load() || text_.empty() || now() - heardAt_ >= fadeSeconds) return std::nullopt;
    Lines lines;
    for (const std::string& code : codes) {
        const auto it = translated_.find(code);
        if (translators_.count(code) && it != translated_.end() && !it->second.empty()) lines.translations.push_back(it->second);
    }
    const bool spokenChosen = std::find(shown.begin(), shown.end(), "") != shown.end();
    // The spoken text is left out only if it was not chosen and at least one translation is ready,
    // so the card has something to show while translations are pending.
    if (!(!spokenChosen && !codes.empty() && !lines.translations.empty())) lines.original = text_;
    return lines;
}

void LiveCaptions::retarget() {
    {
        std::lock_guard lock(mutex_);
        // Queued jobs of the old translators hold weak references and end once these owners are
        // gone. The new ones get their first text with the next result.
        translators_.clear();
        translated_.clear();
    }
    if (on_.load()) openTranslators();
}

void LiveCaptions::stop() {
    std::lock_guard lock(mutex_);
    on_.store(false);
    // One counter voids a model still loading, the other voids callbacks of the cancelled task.
    // loaded_ is left alone, so starting again in the same language skips the loading.
    ++startToken_;
    ++generation_;
    if (task_) task_->cancel();
    task_.reset();
    recogniser_.reset();
    text_.clear();
    translated_.clear();
    submitted_.clear();
    translators_.clear();
}

void LiveCaptions::finishTranscript(std::function<void(std::vector<CaptionCue>)> completion) {
    // Read before the roll-over to choose the wait: 1.5 s for the ended task's results when
    // captions were on, none otherwise. If this object is gone by then, the completion still runs,
    // with an empty list.
    const bool wasOn = on_.load();
    {
        std::lock_guard lock(mutex_);
        if (on_.load() && task_) rollOver();
    }
    std::weak_ptr<LiveCaptions> weak = weak_from_this();
    // The ended task's last words reach the transcript first.
    onMain(wasOn ? 1.5 : 0, [weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (completion) completion(self ? self->transcript_.finish() : std::vector<CaptionCue> {});
    });
}

} // namespace korvessa
