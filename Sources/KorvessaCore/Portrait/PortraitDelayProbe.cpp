#include "KorvessaCore/Portrait/PortraitDelayProbe.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvessa {

void PortraitDelayProbe::begin(double start) {
    std::lock_guard hold(lock_);
    recording_ = true;
    start_ = start;
    audio_.clear();
    video_.clear();
}

void PortraitDelayProbe::addAudio(double time, float rms) {
    std::lock_guard hold(lock_);
    if (recording_) audio_.push_back({time, rms});
}

void PortraitDelayProbe::addVideo(double time, double energy) {
    std::lock_guard hold(lock_);
    if (recording_) video_.push_back({time, energy});
}

PortraitDelayProbe::Outcome PortraitDelayProbe::finish() {
    double start;
    std::vector<AudioSample> audio;
    std::vector<VideoSample> video;
    {
        std::lock_guard hold(lock_);
        recording_ = false;
        start = start_;
        audio = audio_;
        video = video_;
    }
    return solve(start, audio, video);
}

void PortraitDelayProbe::cancel() {
    std::lock_guard hold(lock_);
    recording_ = false;
}

double PortraitDelayProbe::percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    const auto index = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n - 1) * p));
    return values[index];
}

void PortraitDelayProbe::fill(std::vector<double>& v) {
    if (v.empty()) return;
    std::vector<std::size_t> known;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isnan(v[i])) known.push_back(i);
    if (known.empty()) {
        std::fill(v.begin(), v.end(), 0.0);
        return;
    }
    for (std::size_t i = 0; i < known.front(); ++i) v[i] = v[known.front()];
    for (std::size_t i = known.back() + 1; i < v.size(); ++i) v[i] = v[known.back()];
    for (std::size_t a = 0; a + 1 < known.size(); ++a) {
        const std::size_t i = known[a], k = known[a + 1];
        for (std::size_t j = i + 1; j < k; ++j)
            v[j] = v[i] + (v[k] - v[i]) * static_cast<double>(j - i) / static_cast<double>(k - i);
    }
}

std::vector<double> PortraitDelayProbe::smooth(const std::vector<double>& v) {
    if (v.size() < 3) return v;
    std::vector<double> out = v;
    for (std::size_t k = 1; k + 1 < v.size(); ++k) out[k] = (v[k - 1] + 2 * v[k] + v[k + 1]) / 4;
    return out;
}

std::optional<std::vector<double>> PortraitDelayProbe::normalized(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    const double n = static_cast<double>(v.size());
    double mean = 0;
    for (double x : v) mean += x;
    mean /= n;
    double variance = 0;
    for (double x : v) variance += (x - mean) * (x - mean);
    variance /= n;
    if (!(variance > 1e-9)) return std::nullopt;
    const double sd = std::sqrt(variance);
    std::vector<double> out;
    out.reserve(v.size());
    for (double x : v) out.push_back((x - mean) / sd);
    return out;
}

PortraitDelayProbe::Outcome PortraitDelayProbe::solve(double start, const std::vector<AudioSample>& audio,
                                                      const std::vector<VideoSample>& video) {
    constexpr int voiceBins = 100, motionBins = 135, maxLag = 35;
    auto binOf = [start](double t) { return static_cast<long long>(std::floor((t - start) / 0.1)); };

    std::vector<double> squares(voiceBins, 0.0);
    std::vector<int> counts(voiceBins, 0);
    for (const auto& s : audio) {
        const auto k = binOf(s.t);
        if (k < 0 || k >= voiceBins) continue;
        squares[k] += static_cast<double>(s.rms) * static_cast<double>(s.rms);
        counts[k] += 1;
    }
    std::vector<double> level(voiceBins, -100.0);
    double peak = 0;
    for (int k = 0; k < voiceBins; ++k) {
        if (counts[k] == 0) continue;
        const double r = std::sqrt(squares[k] / counts[k]);
        level[k] = 20 * std::log10(std::max(r, 0.00001));
        peak = std::max(peak, r);
    }
    if (peak <= 0.003) return Failure::noVoice;
    std::vector<double> heard;
    for (double l : level)
        if (l > -100) heard.push_back(l);
    const double floor = percentile(heard, 0.2);
    std::vector<double> voice(voiceBins, 0.0);
    for (int k = 0; k < voiceBins; ++k)
        if (counts[k] > 0) voice[k] = std::max(0.0, level[k] - floor);

    std::vector<double> motion(motionBins, std::numeric_limits<double>::quiet_NaN());
    std::vector<int> motionCounts(motionBins, 0);
    int inWindow = 0;
    for (const auto& s : video) {
        const auto k = binOf(s.t);
        if (k < 0 || k >= motionBins) continue;
        motion[k] = (std::isnan(motion[k]) ? 0.0 : motion[k]) + s.energy;
        motionCounts[k] += 1;
        ++inWindow;
    }
    if (inWindow < 20) return Failure::noMotion;
    for (int k = 0; k < motionBins; ++k)
        if (motionCounts[k] > 1) motion[k] /= motionCounts[k];
    fill(motion);
    const double median = percentile(motion, 0.5);
    for (double& m : motion) m = std::max(0.0, m - median);

    const auto A = normalized(smooth(voice));
    const auto V = normalized(smooth(motion));
    if (!A || !V) return Failure::noMotion;

    std::vector<double> c(maxLag + 1, 0.0);
    for (int lag = 0; lag <= maxLag; ++lag) {
        double sum = 0;
        for (int i = 0; i < voiceBins; ++i) sum += (*A)[i] * (*V)[i + lag];
        c[lag] = sum / voiceBins;
    }
    int best = 0;
    for (int lag = 1; lag <= maxLag; ++lag)
        if (c[lag] > c[best]) best = lag;
    if (std::isnan(c[best]) || c[best] < 0.18) return Failure::unclear;
    double rival = 0;
    for (int lag = 0; lag <= maxLag; ++lag)
        if (std::abs(lag - best) >= 5) rival = std::max(rival, c[lag]);
    if (rival > 0.92 * c[best]) return Failure::unclear;

    double estimate = best;
    if (best >= 1 && best <= maxLag - 1) {
        const double p = c[best - 1], q = c[best + 1];
        const double d = p - 2 * c[best] + q;
        if (std::abs(d) > 1e-9) estimate = best + 0.5 * (p - q) / d;
    }
    const double ms = 10 * std::round(10 * estimate);
    return Measured {static_cast<int>(std::clamp(ms, 0.0, 3000.0)), c[best]};
}

} // namespace korvessa
