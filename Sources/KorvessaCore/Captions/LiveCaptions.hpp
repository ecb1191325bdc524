#pragma once
// Live captions: what the host says into the microphone as one rolling line, with up to three
// translations, for the caption card; and, while a recording runs, the words with their times
// for the recording's transcript.

#include "KorvessaCore/Captions/CaptionTranscript.hpp"
#include "KorvessaCore/Captions/CaptionTranslator.hpp"
#include "KorvessaCore/Captions/SpeechRecogniser.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace korvessa {

class UserDefaults;

class LiveCaptions : public std::enable_shared_from_this<LiveCaptions> {
public:
    struct Environment {
        UserDefaults* defaults = nullptr;  // the standard domain when null
        // Host clock in seconds (the monotonic clock when empty).
        std::function<double()> clock;
        // Runs work on the main thread after a delay in seconds (the main queue when empty).
        std::function<void(double delay, std::function<void()>)> onMain;
        // Runs slow work off the main thread (a background queue when empty).
        std::function<void(std::function<void()>)> background;
        // The recogniser of a locale (PocketSphinx when empty).
        std::function<std::shared_ptr<SpeechRecogniser>(const std::string& locale)> recognisers;
        // Translation engines (Apertium when empty) and whether any translation is possible
        // here (an installed pair when empty).
        CaptionTranslator::EngineMaker engines;
        std::function<bool()> canTranslate;
    };

    struct Lines {
        std::optional<std::string> original;
        std::vector<std::string> translations;
        bool operator==(const Lines&) const = default;
    };

    static std::shared_ptr<LiveCaptions> make(Environment environment);
    explicit LiveCaptions(Environment environment);

    // The recognition locales and the translation codes.
    static const std::vector<std::string>& languages();
    static const std::vector<std::string>& targets();
    // Settings, read afresh on every use.
    static std::string language(const UserDefaults& defaults);
    static std::vector<std::string> screen(const UserDefaults& defaults);
    static std::vector<std::string> translations(const UserDefaults& defaults);
    static int size(const UserDefaults& defaults);

    // Main thread. Set before `start`; all are called on the main thread, never under the lock.
    std::function<void(const std::string&)> onStatus;
    std::function<void()> onFailed;
    // A translation pair that cannot be opened: offer its download and call `done` (main thread)
    // once that is over; a pair that cannot be had is said to be so, and `done` never runs.
    std::function<void(const std::string& from, const std::string& to, std::function<void()> done)> onPackMissing;

    void start();                 // main thread
    void stop();                  // any thread
    // Audio thread: one block of mono voice.
    void push(std::span<const float> samples, double rate);
    void retarget();              // main thread
    std::optional<Lines> current();
    // Ends the recording's transcript; `completion` gets its cues on the main thread.
    void finishTranscript(std::function<void(std::vector<CaptionCue>)> completion);
    void rollOverIfRunning();
    CaptionTranscript& transcript() { return transcript_; }
    bool isOn() const { return on_.load(); }
    // The entries of `languages` this machine has a recogniser for, in that order.
    static std::vector<std::string> recognisable();

private:
    struct TaskWords {
        bool started = false;
        std::optional<std::pair<int, double>> base;  // session, recording-clock time
        double sealedUntil = 0;
        struct Pending {
            std::string text;
            double from = 0, to = 0;
        };
        std::optional<Pending> pending;
    };

    UserDefaults& defaults() const;
    double now() const;
    void onMain(double delay, std::function<void()> work) const;
    void openTask();
    void rollOver();  // lock held
    void handle(std::uint64_t generation, const std::shared_ptr<TaskWords>& words,
                const std::optional<SpeechResult>& result, bool error);
    void openTranslators();
    void fail(const std::string& message);

    Environment environment_;
    std::mutex mutex_;
    std::atomic<bool> on_ {false};
    std::uint64_t startToken_ = 0;
    std::shared_ptr<SpeechRecogniser> recogniser_;
    std::shared_ptr<RecognitionTask> task_;
    std::string text_;
    double heardAt_ = -1e9;
    double startedAt_ = 0;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::shared_ptr<CaptionTranslator>> translators_;
    std::map<std::string, std::string> translated_;
    // The texts of the line on screen sent for translation: a translation of another line,
    // finished late, is not shown under this one.
    std::set<std::string> submitted_;
    bool heardInTask_ = false;
    std::shared_ptr<TaskWords> words_;
    CaptionTranscript transcript_;
    // The loaded recogniser is kept across stop and start of the same language.
    std::string loadedLocale_;
    std::shared_ptr<SpeechRecogniser> loaded_;
};

} // namespace korvessa
