#pragma once
// The 3, 2, 1 over the main window before a recording starts, one number a second with a
// tick, then the start itself. "korvessa.record.countdown" turns it off. Main thread only.

#include <QPointer>

#include <functional>
#include <memory>

class QTimer;
class QWidget;

namespace korvessa {

class CountdownPanel;

class RecordCountdown {
public:
    static constexpr const char* settingsKey = "korvessa.record.countdown";

    explicit RecordCountdown(int seconds = 3);
    ~RecordCountdown();
    RecordCountdown(const RecordCountdown&) = delete;
    RecordCountdown& operator=(const RecordCountdown&) = delete;

    // On unless the setting holds false.
    static bool enabled();

    // Starts unless a countdown runs (then the new callback is dropped). `over` may be null.
    void start(QWidget* over, std::function<void()> done);
    // Stops a running countdown without its callback.
    void cancel();

    int seconds() const { return seconds_; }
    int remaining() const { return remaining_; }
    bool running() const { return timer_ != nullptr; }
    // The overlay while it shows (tests, placement).
    QWidget* panel() const;

    // The tick played with every number: the system bell unless another is handed in
    // (borrowed, it outlives the countdown; tests count or silence it).
    struct Tick {
        virtual ~Tick() = default;
        virtual void play() = 0;
    };
    void setTick(Tick* tick) { tick_ = tick; }
    // One second; shorter in tests.
    int tickMilliseconds = 1000;

private:
    void tick();
    void finish(bool callDone);
    void show(int number);

    Tick* tick_ = nullptr;
    int seconds_;
    int remaining_ = 0;
    QTimer* timer_ = nullptr;
    QPointer<CountdownPanel> panel_;
    std::function<void()> onDone_;
};

} // namespace korvessa
