// The caption line rules on a driven clock with a scripted recogniser, and the translator's
// one-in-flight rule with a gated engine and with Apertium itself.

#include "KorvessaCore/Captions/LiveCaptions.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace korvessa {
// Failures show the lines, not their bytes.
void PrintTo(const LiveCaptions::Lines& lines, std::ostream* out) {
    *out << "{" << (lines.original ? "\"" + *lines.original + "\"" : std::string("none")) << ", {";
    for (const auto& translation : lines.translations) *out << " \"" << translation << "\"";
    *out << " }}";
}
} // namespace korvessa

namespace {

// The limit is real time, not the rig's clock, because translators work on their own threads and
// their results can only be polled for.
template <typename Pred>
::testing::AssertionResult waitFor(Pred pred, std::chrono::seconds limit = 30s) {
    return test::eventually(pred, limit);
}

// A recogniser whose results the test hands out.
struct ScriptedTask : RecognitionTask {
    // Kept for as long as the task object lives, so a test can also deliver a result after the
    // task was ended, as a slow recogniser would.
    SpeechRecogniser::Handler handler;
    std::atomic<std::size_t> samples {0};
    // Told apart because a roll-over ends the audio and lets the last result come, while stop
    // cancels the task.
    bool ended = false, cancelled = false;
    bool append(std::span<const float> block, double) override {
        samples += block.size();
        return true;
    }
    void endAudio() override { ended = true; }
    void cancel() override { cancelled = true; }
};
struct ScriptedRecogniser : SpeechRecogniser {
    // Holds the tasks in the order they were opened, so the count shows how often recognition
    // restarted and older tasks stay within reach.
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    std::shared_ptr<RecognitionTask> startTask(Handler handler) override {
        auto task = std::make_shared<ScriptedTask>();
        task->handler = std::move(handler);
        tasks.push_back(task);
        return task;
    }
};

// Runs LiveCaptions on a clock that only advance moves. Work meant for the main thread waits in a
// queue until advance runs it, so a test decides when a restart, a fade or a status takes place.
struct Rig {
    std::unique_ptr<UserDefaults> defaults;
    double clock = 100;
    // Main-thread work; translators queue theirs from their own thread.
    std::mutex mainMutex;
    // Each entry pairs the clock time at which it falls due with its work. Entries stand in the
    // order they were queued, not by due time.
    std::vector<std::pair<double, std::function<void()>>> main;
    std::shared_ptr<ScriptedRecogniser> recogniser = std::make_shared<ScriptedRecogniser>();
    std::vector<std::string> statuses;
    int failures = 0;
    // Declared last so that the rig lets go of it first, while the defaults, the queue and the
    // mutex that its environment points to still exist.
    std::shared_ptr<LiveCaptions> captions;

    explicit Rig(CaptionTranslator::EngineMaker engines = {}) {
        defaults = std::make_unique<UserDefaults>(test::makeTempDir("captions") / "defaults.json", "");
        // Without this the language would follow the translation desk's default and come out as
        // tr-TR, for which the rig has no recogniser.
        defaults->set("korvessa.captions.language", "en-US");
        LiveCaptions::Environment environment;
        environment.defaults = defaults.get();
        environment.clock = [this] { return clock; };
        environment.onMain = [this](double delay, std::function<void()> work) {
            std::lock_guard lock(mainMutex);
            main.emplace_back(clock + delay, std::move(work));
        };
        // Background work runs at once on the caller's thread, so what it queues for the main
        // thread is already waiting when the call returns.
        environment.background = [](std::function<void()> work) { work(); };
        // Any locale but en-US gets a null recogniser, which is how a test reaches the unavailable
        // case.
        environment.recognisers = [this](const std::string& locale) {
            return locale == "en-US" ? std::static_pointer_cast<SpeechRecogniser>(recogniser) : nullptr;
        };
        environment.engines = std::move(engines);
        environment.canTranslate = [] { return true; };
        captions = LiveCaptions::make(std::move(environment));
        captions->onStatus = [this](const std::string& text) { statuses.push_back(text); };
        captions->onFailed = [this] { ++failures; };
    }
    // Moves the clock on, running main-thread work as it falls due.
    void advance(double seconds) {
        const double until = clock + seconds;
        // Runs one entry per pass and searches again from the front, because the work may have
        // queued more that is also due. advance(0) therefore runs everything due now, including
        // work queued meanwhile without a delay.
        for (bool ran = true; ran;) {
            ran = false;
            std::function<void()> work;
            {
                std::lock_guard lock(mainMutex);
                for (std::size_t i = 0; i < main.size(); ++i)
                    if (main[i].first <= until) {
                        // The work sees the clock at its own due time: in advance(0.3) from 100,
                        // an entry with a 0.2 s delay runs at 100.2. The maximum keeps an overdue
                        // entry from turning the clock back.
                        clock = std::max(clock, main[i].first);
                        work = std::move(main[i].second);
                        main.erase(main.begin() + static_cast<std::ptrdiff_t>(i));
                        break;
                    }
            }
            if (work) {
                // Runs after the lock is released: work that calls onMain takes the same mutex,
                // which is not recursive, and would otherwise deadlock.
                work();
                ran = true;
            }
        }
        clock = until;
    }
    // The newest task. One must have been opened first, since back() on an empty list is
    // undefined.
    ScriptedTask& task() { return *recogniser->tasks.back(); }
    // Delivers a result to the newest task without an error. The words carry times relative to
    // that task's audio; when left out, the result is untimed.
    void hear(const std::string& text, bool final = false, std::vector<SpeechWord> words = {}) {
        task().handler(SpeechResult {text, std::move(words), final}, false);
    }
    void pushBlock() {
        // 480 samples at 48000 Hz are 10 ms of audio.
        const std::vector<float> block(480, 0.1f);
        captions->push(block, 48000);
    }
};

} // namespace

TEST(LiveCaptions, SettingsTables) {
    UserDefaults defaults(test::makeTempDir("captions-settings") / "defaults.json", "");
    EXPECT_EQ(LiveCaptions::language(defaults), "tr-TR");  // from the translation desk's default "tr"
    // Columns are the stored caption language, the desk's own language and the result. An unknown
    // stored value falls back to the desk's language, matched without regard to case, and then to
    // en-US.
    const std::tuple<const char*, const char*, const char*> languages[] = {
        {"xx-YY", "DE", "de-DE"}, {"xx-YY", "qq", "en-US"}, {"fr-FR", "de", "fr-FR"}, {"", "es", "es-ES"}};
    for (const auto& [stored, you, expected] : languages) {
        defaults.set("korvessa.captions.language", stored);
        defaults.set("korvessa.translate.you", you);
        EXPECT_EQ(LiveCaptions::language(defaults), expected) << stored << " " << you;
    }
    defaults.set("korvessa.captions.language", "tr-TR");
    // The empty string stands for the spoken line. With no screen list stored, the choice is that
    // line plus the translate setting, if there is one.
    EXPECT_EQ(LiveCaptions::screen(defaults), std::vector<std::string> {""});
    defaults.set("korvessa.captions.translate", "de");
    EXPECT_EQ(LiveCaptions::screen(defaults), (std::vector<std::string> {"", "de"}));
    defaults.set("korvessa.captions.screen", nlohmann::json::array({"", "tr", "en", "xx", "de", "fr", "es"}));
    // The spoken line, the spoken language "tr" and the unknown "xx" are left out, and the list
    // stops at three, so "es" is dropped.
    EXPECT_EQ(LiveCaptions::translations(defaults), (std::vector<std::string> {"en", "de", "fr"}));
    EXPECT_EQ(LiveCaptions::size(defaults), 1);
    defaults.set("korvessa.captions.size", 2);
    EXPECT_EQ(LiveCaptions::size(defaults), 2);
    // A size that is not a number falls back to the default 1.
    defaults.set("korvessa.captions.size", "large");
    EXPECT_EQ(LiveCaptions::size(defaults), 1);
}

TEST(LiveCaptions, ALanguageWithoutARecogniserSaysSoAndFails) {
    Rig rig;
    // Clears the en-US stored by the rig, so the language comes from "tr" below and resolves to
    // tr-TR, which has no recogniser here.
    rig.defaults->set("korvessa.captions.language", nlohmann::json());
    rig.defaults->set("korvessa.translate.you", "tr");
    rig.captions->start();
    rig.advance(0);
    EXPECT_FALSE(rig.captions->isOn());
    EXPECT_EQ(rig.statuses, std::vector<std::string> {L10n::t("captions.unavailable")});
    EXPECT_EQ(rig.failures, 1);
    EXPECT_TRUE(rig.recogniser->tasks.empty());
}

TEST(LiveCaptions, TheLineItsTailItsFadeAndItsRollOver) {
    Rig rig;
    rig.captions->start();
    rig.captions->start();  // ignored while starting or on
    rig.advance(0);
    ASSERT_TRUE(rig.captions->isOn());
    ASSERT_EQ(rig.recogniser->tasks.size(), 1u);
    EXPECT_FALSE(rig.captions->current());

    rig.hear("hello there");
    EXPECT_EQ(rig.captions->current(), (LiveCaptions::Lines {"hello there", {}}));
    // 96-character tail, starting at a word; a tail without a space stays whole.
    std::string words;
    // Builds 180 characters: "first0" and 29 words of six characters with their space. The last 96
    // begin with a space, so the shown tail must start at the word after it.
    for (int i = 0; i < 30; ++i) words += (i ? " word" : "first") + std::to_string(i % 10);
    rig.hear(words);
    const std::string shown = *rig.captions->current()->original;
    EXPECT_LE(shown.size(), 96u);
    EXPECT_EQ(shown.substr(0, 4), "word");
    EXPECT_EQ(words.substr(words.size() - shown.size()), shown);
    const std::string solid(120, 'x');
    rig.hear(solid);
    // 120 characters less the 96 kept leaves 24 cut from the front.
    EXPECT_EQ(*rig.captions->current()->original, solid.substr(24));

    // The card fades 3.5 s after the last result.
    rig.advance(3.4);
    EXPECT_TRUE(rig.captions->current());
    rig.advance(0.1);
    EXPECT_FALSE(rig.captions->current());

    // A final result ends the task; the next opens 0.2 s later.
    rig.hear("the end", true);
    EXPECT_TRUE(rig.captions->current());
    // 0.19 s and then 0.21 s in all lie either side of the restart delay.
    rig.advance(0.19);
    EXPECT_EQ(rig.recogniser->tasks.size(), 1u);
    rig.advance(0.02);
    ASSERT_EQ(rig.recogniser->tasks.size(), 2u);

    // Roll-over: only after 50 s of task and 1.2 s without a result.
    for (int i = 0; i < 50; ++i) {
        // Every result restarts the quiet time. After the loop the task is over 50 s old but only
        // 1.0 s quiet, so its age alone must not end it.
        rig.hear("still talking " + std::to_string(i));
        rig.advance(1.0);
        rig.pushBlock();
    }
    EXPECT_EQ(rig.recogniser->tasks.size(), 2u) << "a task talked through is kept";
    rig.advance(0.1);
    rig.pushBlock();
    EXPECT_FALSE(rig.task().ended) << "1.1 s quiet keeps the task";
    // Now 1.3 s have passed since the last result, so the next block finds both conditions met.
    rig.advance(0.2);
    rig.pushBlock();
    EXPECT_TRUE(rig.task().ended);
    // The replacement opens as soon as main-thread work runs, without the 0.2 s wait that follows
    // a final result.
    rig.advance(0);
    ASSERT_EQ(rig.recogniser->tasks.size(), 3u);
    // The rolled-over task's last result no longer changes the line.
    rig.recogniser->tasks[1]->handler(SpeechResult {"late words", {}, true}, false);
    EXPECT_EQ(*rig.captions->current()->original, "still talking 49");

    rig.captions->stop();
    EXPECT_TRUE(rig.task().cancelled);
    EXPECT_FALSE(rig.captions->current());
    // Audio pushed after stop must not reach the last task, which had received none before.
    rig.pushBlock();
    EXPECT_EQ(rig.task().samples.load(), 0u);
}

TEST(LiveCaptions, WordsReachTheTranscriptOnTheRecordingClock) {
    Rig rig;
    rig.captions->start();
    rig.advance(0);
    // The recording clock is separate from the rig's: it gives the cues their times, while the
    // rig's clock drives the delays.
    double recording = 0;
    rig.captions->transcript().reset();
    rig.captions->transcript().setClock([&] { return recording; });
    // The running task was opened before the reset and without the recording clock. Rolling over
    // opens a task whose words are placed on that clock in the new session.
    rig.captions->rollOverIfRunning();
    rig.advance(0);
    recording = 12.01;
    rig.pushBlock();  // the task's audio began 10 ms before the clock read 12.01
    rig.hear("good morning");
    // The audio began at 12.0, so "good" starts at 12.5 and "everyone" ends at 12.0 + 1.3 + 0.5 =
    // 13.8. The untimed partial result before it must not leave a cue of its own.
    rig.hear("good morning everyone", true, {{"good", 0.5, 0.3}, {"morning", 0.8, 0.4}, {"everyone", 1.3, 0.5}});
    // An untimed result that ends in an error is kept as one cue around when it was heard.
    rig.advance(0.3);
    rig.pushBlock();
    recording = 20;
    rig.hear("untimed words");
    recording = 21;
    rig.hear("untimed words here");
    // An error with no result closes the task; the last text heard before it is what gets kept.
    rig.task().handler(std::nullopt, true);
    std::vector<CaptionCue> cues;
    bool done = false;
    rig.captions->finishTranscript([&](std::vector<CaptionCue> got) {
        cues = std::move(got);
        done = true;
    });
    // The cues are handed over between 1.4 and 1.6 s after the request, not at once.
    rig.advance(1.4);
    EXPECT_FALSE(done) << "the ended task gets time to deliver";
    rig.advance(0.2);
    ASSERT_TRUE(done);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "good morning everyone");
    EXPECT_NEAR(cues[0].start, 12.5, 1e-9);
    EXPECT_NEAR(cues[0].end, 13.8, 1e-9);
    // First heard at 20 and last at 21, the untimed cue runs from 0.6 s before the one to 0.3 s
    // after the other, with the latest text.
    EXPECT_EQ(cues[1], (CaptionCue {19.4, 21.3, "untimed words here"}));
}

TEST(LiveCaptions, TranslationsFollowTheScreenChoices) {
    // While a test holds this mutex no engine can finish, so the line can be inspected before its
    // translation. The engines share ownership because they run on translator threads that may
    // outlast this scope.
    auto gateHeld = std::make_shared<std::mutex>();
    std::mutex& gate = *gateHeld;
    auto engines = [gateHeld](const std::string& from, const std::string& to) -> std::optional<CaptionTranslator::Engine> {
        if (to == "ar") return std::nullopt;
        return CaptionTranslator::Engine([gateHeld, from, to](const std::string& line) -> std::optional<std::string> {
            std::lock_guard lock(*gateHeld);
            return to + ":" + line;
        });
    };
    Rig rig(engines);
    // The list has no empty string, so the spoken line is not chosen and must disappear once the
    // translation is there.
    rig.defaults->set("korvessa.captions.screen", nlohmann::json::array({"de"}));
    rig.captions->start();
    rig.advance(0);
    // Only a translation chosen: the spoken line stands in until it arrives.
    {
        std::lock_guard hold(gate);
        rig.hear("hello");
        EXPECT_EQ(rig.captions->current(), (LiveCaptions::Lines {"hello", {}}));
    }
    ASSERT_TRUE(waitFor([&] { return rig.captions->current() == LiveCaptions::Lines {std::nullopt, {"de:hello"}}; }));

    // With the spoken line chosen too, and an unsupported pair that says so once.
    rig.defaults->set("korvessa.captions.screen", nlohmann::json::array({"", "en", "fr", "ar"}));
    // Makes the running captions take up the new choices. "en" is the spoken language and gets no
    // translation, and "ar" has no engine.
    rig.captions->retarget();
    rig.hear("hello again");
    ASSERT_TRUE(waitFor([&] {
        return rig.captions->current() == LiveCaptions::Lines {"hello again", {"fr:hello again"}};
    }));
    // The status is queued from a translator's thread at an unknown moment, so the queue has to be
    // run on every poll.
    ASSERT_TRUE(waitFor([&] {
        rig.advance(0);
        return !rig.statuses.empty();
    }));
    EXPECT_EQ(rig.statuses, std::vector<std::string> {L10n::t("captions.translate.unsupported")});
    // A new line drops the previous line's translations.
    rig.hear("next line", true);
    rig.advance(0.3);
    {
        std::lock_guard hold(gate);
        rig.hear("fresh");
        EXPECT_EQ(rig.captions->current(), (LiveCaptions::Lines {"fresh", {}}));
    }
    EXPECT_TRUE(waitFor([&] { return rig.captions->current() == LiveCaptions::Lines {"fresh", {"fr:fresh"}}; }));
}

// A translation that finishes only once the next line is up belongs to the line before: it is
// never shown under the new one.
TEST(LiveCaptions, AMissingPairIsOfferedOnceAndOpenedAfterItsDownload) {
    // Spanish arrives with its download; German never does.
    auto installed = std::make_shared<std::atomic<bool>>(false);
    // Gives an engine for Spanish only once the flag is set, so asking again after the download
    // has a different outcome for the two languages.
    Rig rig([installed](const std::string&, const std::string& to) -> std::optional<CaptionTranslator::Engine> {
        if (to != "es" || !installed->load()) return std::nullopt;
        return CaptionTranslator::Engine([](const std::string& line) -> std::optional<std::string> { return "es:" + line; });
    });
    std::vector<std::pair<std::string, std::function<void()>>> offers;
    // Keeps the callback of each offer, so the test chooses when a download counts as done.
    rig.captions->onPackMissing = [&](const std::string& from, const std::string& to, std::function<void()> done) {
        offers.emplace_back(from + "-" + to, std::move(done));
    };
    rig.defaults->set("korvessa.captions.screen", nlohmann::json::array({"", "es", "de"}));
    rig.captions->start();
    ASSERT_TRUE(waitFor([&] {
        rig.advance(0);
        return offers.size() == 2;
    }));
    // The two translators report from their own threads in either order; sorting puts German
    // first.
    std::sort(offers.begin(), offers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    EXPECT_EQ(offers[0].first, "en-de");
    EXPECT_EQ(offers[1].first, "en-es");
    // While a missing pair is on offer, it is not also reported as unsupported.
    EXPECT_TRUE(rig.statuses.empty());

    rig.hear("good morning");
    // Set before the callbacks run, because they make the translators ask for their engines again.
    installed->store(true);
    auto germanDone = offers[0].second, spanishDone = offers[1].second;
    spanishDone();
    germanDone();
    ASSERT_TRUE(waitFor([&] { return rig.captions->current() == LiveCaptions::Lines {"good morning", {"es:good morning"}}; }));
    // German, still missing after its download, is not offered again but said to be untranslatable.
    ASSERT_TRUE(waitFor([&] {
        rig.advance(0);
        return !rig.statuses.empty();
    }));
    EXPECT_EQ(rig.statuses, std::vector<std::string> {L10n::t("captions.translate.unsupported")});
    EXPECT_EQ(offers.size(), 2u);
}

TEST(LiveCaptions, ALateTranslationOfTheLineBeforeIsNotShownUnderTheNext) {
    // Records which lines the engine was asked for and which it may finish. One mutex guards both
    // sets.
    struct Gates {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<std::string> asked, open;
    };
    auto gates = std::make_shared<Gates>();
    auto engines = [gates](const std::string&, const std::string& to) -> std::optional<CaptionTranslator::Engine> {
        return CaptionTranslator::Engine([gates, to](const std::string& line) -> std::optional<std::string> {
            std::unique_lock lock(gates->mutex);
            gates->asked.insert(line);
            gates->changed.notify_all();
            // Waiting releases the mutex, so the test can still look at asked and add to open
            // while the engine is held here.
            gates->changed.wait(lock, [&] { return gates->open.count(line) > 0; });
            return to + ":" + line;
        });
    };
    auto asked = [gates](const std::string& line) {
        std::lock_guard lock(gates->mutex);
        return gates->asked.count(line) > 0;
    };
    auto open = [gates](const std::string& line) {
        std::lock_guard lock(gates->mutex);
        gates->open.insert(line);
        gates->changed.notify_all();
    };
    Rig rig(engines);
    rig.defaults->set("korvessa.captions.screen", nlohmann::json::array({"", "fr"}));
    rig.captions->start();
    rig.advance(0);
    rig.hear("last words", true);
    // The old line must be inside the engine before the new one starts, or there would be no late
    // translation to drop.
    ASSERT_TRUE(waitFor([&] { return asked("last words"); }));
    rig.advance(0.3);
    rig.hear("fresh");
    open("last words");
    // The translator takes the new line up only after it delivered the old one.
    ASSERT_TRUE(waitFor([&] { return asked("fresh"); }));
    // "fresh" is still held in the engine, so a translation shown here could only be the stale
    // one.
    EXPECT_EQ(rig.captions->current(), (LiveCaptions::Lines {"fresh", {}}));
    open("fresh");
    EXPECT_TRUE(waitFor([&] { return rig.captions->current() == LiveCaptions::Lines {"fresh", {"fr:fresh"}}; }));
}

TEST(CaptionTranslator, OnlyTheNewestWaitingLineIsTranslatedNext) {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::string> sent, delivered;
    auto engines = [&](const std::string&, const std::string&) -> std::optional<CaptionTranslator::Engine> {
        return CaptionTranslator::Engine([&](const std::string& line) -> std::optional<std::string> {
            std::unique_lock lock(mutex);
            sent.push_back(line);
            changed.wait(lock, [&] { return open; });
            return "<" + line + ">";
        });
    };
    auto translator = CaptionTranslator::make("en", "es", [&](const std::string&, const std::string& translation) {
        std::lock_guard lock(mutex);
        delivered.push_back(translation);
        changed.notify_all();
    }, engines);
    translator->submit("zero");  // before the engine exists: kept, translated once ready
    translator->prepare();
    // Once "zero" is inside the engine and held there, the next three lines have to wait, each
    // taking the place of the one before.
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return sent.size() == 1; }));
    translator->submit("one");
    translator->submit("one two");
    translator->submit("one two three");
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // "zero" and "one two three" arrive; "one" and "one two" never reached the engine.
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return delivered.size() == 2; }));
    // A line equal to the one being translated, waiting behind it, is not sent again. The
    // engine holds "four" until the two copies wait behind it.
    {
        std::lock_guard lock(mutex);
        // Closed only after both deliveries, so no line is in the engine and "four" will be the
        // next one held.
        open = false;
    }
    translator->submit("four");
    // The third line sent is "four"; from here on the copies really wait behind the same text in
    // flight.
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return sent.size() == 3; }));
    translator->submit("four");
    translator->submit("four");
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // One delivery for three submissions of "four", making three in all.
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return delivered.size() == 3; }));
    // Whatever comes next is sent: the translator did not stall.
    translator->submit("five");
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return delivered.size() == 4; }));
    // Held to the end, since the translator's thread writes both lists.
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent, (std::vector<std::string> {"zero", "one two three", "four", "five"}));
    EXPECT_EQ(delivered.front(), "<zero>");
}

TEST(CaptionTranslator, ApertiumTranslatesTheLineAndADroppedTranslatorDeliversNothing) {
    std::mutex mutex;
    std::vector<std::string> delivered;
    // No engine maker is passed, so this translator runs Apertium itself.
    auto translator = CaptionTranslator::make("en", "es", [&](const std::string&, const std::string& translation) {
        std::lock_guard lock(mutex);
        delivered.push_back(translation);
    });
    translator->prepare();
    translator->submit("he was not an ill disposed young man");
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return !delivered.empty(); }));
    EXPECT_NE(delivered[0].find("hombre joven"), std::string::npos) << delivered[0];
    // Characters of the stream format pass as plain text.
    translator->submit("price [5] ^ $ / good morning");
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return delivered.size() == 2; }));
    EXPECT_NE(delivered[1].find("buenos d"), std::string::npos) << delivered[1];

    std::vector<std::string> problems;
    auto unsupported = CaptionTranslator::make("en", "tr", [](const std::string&, const std::string&) {});
    // Set before prepare, which looks for the engine and is where a missing pair comes to light.
    unsupported->onProblem = [&](const std::string& message) {
        std::lock_guard lock(mutex);
        problems.push_back(message);
    };
    unsupported->prepare();
    unsupported->submit("hello");
    ASSERT_TRUE(waitFor([&] { std::lock_guard lock(mutex); return !problems.empty(); }));
    EXPECT_EQ(problems, std::vector<std::string> {L10n::t("captions.translate.unsupported")});

    // A line whose translation ends before the drop may still be delivered (a busy machine can
    // hold this thread that long); nothing comes after it.
    translator->submit("this line is never delivered");
    translator.reset();
    std::size_t atDrop = 0;
    {
        std::lock_guard lock(mutex);
        // Read after the drop, so a delivery that got in just before it is counted and not taken
        // for a late one.
        atDrop = delivered.size();
    }
    // Gives a delivery that should not happen half a second to show up.
    std::this_thread::sleep_for(500ms);
    std::lock_guard lock(mutex);
    // The two lines checked above plus at most the one that was under way.
    EXPECT_LE(atDrop, 3u);
    EXPECT_EQ(delivered.size(), atDrop);
}
