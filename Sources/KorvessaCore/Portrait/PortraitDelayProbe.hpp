#pragma once
// Measures how far the animated portrait lags the voice: the microphone's level and the
// portrait's motion are collected with media times, binned at 0.1 s, and their envelopes
// cross-correlated over lags of 0 … 3.5 s.

#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace korvessa {

class PortraitDelayProbe {
public:
    struct Measured {
        int delayMs = 0;     // 0 … 3000, a multiple of 10
        double score = 0;    // the peak correlation
        bool operator==(const Measured&) const = default;
    };
    enum class Failure { noVoice, noMotion, unclear };
    using Outcome = std::variant<Measured, Failure>;

    struct AudioSample { double t; float rms; };
    struct VideoSample { double t; double energy; };

    void begin(double start);
    void addAudio(double time, float rms);     // microphone thread
    void addVideo(double time, double energy); // test camera's thread
    Outcome finish();
    void cancel();

    static Outcome solve(double start, const std::vector<AudioSample>& audio, const std::vector<VideoSample>& video);
    static double percentile(std::vector<double> values, double p);
    static void fill(std::vector<double>& values);  // NaN entries are missing
    static std::vector<double> smooth(const std::vector<double>& values);
    static std::optional<std::vector<double>> normalized(const std::vector<double>& values);

private:
    std::mutex lock_;
    bool recording_ = false;
    double start_ = 0;
    std::vector<AudioSample> audio_;
    std::vector<VideoSample> video_;
};

} // namespace korvessa
