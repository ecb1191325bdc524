#pragma once
// The translation channel that runs on this computer: 16 kHz speech to text with the local
// recogniser, every finished phrase translated with the local translator. Text only: it never
// plays speech. A phrase ends at a pause in the sound (or when it grows long); translation
// takes one phrase at a time, and of the phrases waiting only the two newest are kept.

#include "KorvessaCore/Captions/CaptionTranslator.hpp"
#include "KorvessaCore/Translation/TranslateChannel.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvessa {

class DispatchQueue;
class RecognitionTask;
class SpeechRecogniser;

class DeviceTranslateChannel final : public TranslateChannel, public std::enable_shared_from_this<DeviceTranslateChannel> {
public:
    struct Engines {
        // The recogniser of a locale ("en-US"); the machine's own when empty.
        std::function<std::shared_ptr<SpeechRecogniser>(const std::string& locale)> recognisers;
        // The translator of a pair; the machine's own when empty.
        CaptionTranslator::EngineMaker translators;
    };
    static constexpr double pauseSeconds = 0.6;    // quiet that ends a phrase
    static constexpr double longestPhraseSeconds = 12;
    static constexpr std::size_t waitingPhrases = 2;

    static std::shared_ptr<DeviceTranslateChannel> make(std::string from, std::string to, Engines engines = {});
    ~DeviceTranslateChannel() override;

    // The recogniser locale of a language code ("tr" → "tr-TR"); a code not in the table as it is.
    static std::string speechLocale(const std::string& code);

    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }

    void open() override;
    void push(std::span<const std::int16_t> samples) override;
    void stop() override;

    // Waits until the work queued so far has run (tests).
    void settle();
    // The recogniser runs and takes sound now.
    bool listening();

    DeviceTranslateChannel(std::string from, std::string to, Engines engines);

private:
    void startTask();
    void endTask();
    void heard(std::uint64_t run, const std::shared_ptr<RecognitionTask>& task, const std::string& text, bool final);
    void say(const std::string& text);
    void pump();

    const std::string from_, to_;
    Engines engines_;
    std::unique_ptr<DispatchQueue> queue_;
    // Everything below is the queue's.
    bool stopped_ = true;
    std::uint64_t run_ = 0;  // grows with every open and stop: late answers of an old run are dropped
    std::shared_ptr<SpeechRecogniser> recogniser_;
    std::shared_ptr<RecognitionTask> task_;
    bool heardSpeech_ = false;
    std::size_t quietFrames_ = 0, taskFrames_ = 0;
    std::deque<std::string> phrases_;
    bool busy_ = false;
    std::optional<CaptionTranslator::Engine> session_;
    std::vector<float> scratch_;
};

} // namespace korvessa
