/*
 * Removes the sound being played from the microphone signal. The playing side hands its sound to
 * pushReference, and the microphone's thread calls process, which rewrites its samples in place.
 * With a kvapm handle both streams go to that processor; without one, the reference waits in a
 * ring and process runs an adaptive filter over blocks of 256 samples, which predicts the echo,
 * subtracts it and turns down what remains. setOn and reset only leave a request, which the next
 * process call made while switched on carries out, so the filter state stays with the microphone's
 * thread.
 */
#include "KorvessaCore/Audio/EchoCanceller.hpp"
#include "KorvessaCore/Audio/EchoDump.hpp"

#include "EchoProcessing/kvapm.h"
#include "Platform/UserDefaults.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace korvessa {

namespace {

// The FFTW planner is not thread-safe; executing a finished plan is.
std::mutex& plannerLock() {
    // One lock for all instances, because the planner's state belongs to the whole process.
    static std::mutex lock;
    return lock;
}

double meanSquare(const float* x, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum / static_cast<double>(std::max<std::size_t>(n, 1));
}

double sumSquares(const float* x, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// Adds by compare and exchange: on failure `was` is reloaded with the current total and the sum is
// tried again. Relaxed order is enough, as no other data is published through these totals.
void add(std::atomic<double>& total, double value) {
    double was = total.load(std::memory_order_relaxed);
    while (!total.compare_exchange_weak(was, was + value, std::memory_order_relaxed)) {}
}

} // namespace

// Two plans bound to one pair of buffers, so callers copy their data in and out, and one instance
// must not be used by two threads at once. The inverse plan overwrites freq.
struct EchoCanceller::Fft {
    float* time = nullptr;
    fftwf_complex* freq = nullptr;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan inversePlan = nullptr;

    Fft() {
        std::lock_guard guard(plannerLock());
        time = fftwf_alloc_real(N);
        freq = fftwf_alloc_complex(N / 2 + 1);
        // FFTW_ESTIMATE plans without timing trial transforms, which keeps construction short.
        forwardPlan = fftwf_plan_dft_r2c_1d(N, time, freq, FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d(N, freq, time, FFTW_ESTIMATE);
    }
    ~Fft() {
        std::lock_guard guard(plannerLock());
        // Destroying plans touches the planner too, hence the lock above; the plans go before the
        // arrays they point to.
        fftwf_destroy_plan(forwardPlan);
        fftwf_destroy_plan(inversePlan);
        fftwf_free(time);
        fftwf_free(freq);
    }
};

// Read once and kept, so a changed setting takes effect at the next start of the program.
bool EchoCanceller::gateOn() {
    static const bool on = UserDefaults::standard().boolValue("korvessa.mic.echoGate", false);
    return on;
}

// Each of the P partitions covers 256 samples, so at 48 kHz a tail of 40 blocks spans about 213
// ms. The ring length is a power of two because positions wrap with & 32767.
EchoCanceller::EchoCanceller(int tailBlocks, bool useProcessor)
    : P(std::max(tailBlocks, 2)),
      fft_(std::make_unique<Fft>()),
      xr_(static_cast<std::size_t>(P) * 256), xi_(static_cast<std::size_t>(P) * 256),
      hr_(static_cast<std::size_t>(P) * 256), hi_(static_cast<std::size_t>(P) * 256),
      refHistory_(static_cast<std::size_t>(P)),
      ring_(32768) {
    // A null result is not an error here: every later path tests apm_ and falls back to the
    // built-in filter.
    if (useProcessor) apm_ = kvapm_create();
    // Blocks up to 8192 samples queue without growing these.
    inQ_.reserve(8192 + B);
    outQ_.reserve(8192 + 2 * B);
    gateOn();  // read here, not on the microphone's thread
    // Comes last, since it needs the finished transform and sets the scale that inverse uses.
    calibrate();
}

EchoCanceller::~EchoCanceller() {
    kvapm_destroy(apm_);
}

// Forward results are twice the standard DFT, bins 0 to 255; the Nyquist bin is dropped.
void EchoCanceller::forward(const float* time, float* re, float* im) {
    std::copy(time, time + N, fft_->time);
    fftwf_execute(fft_->forwardPlan);
    for (int k = 0; k < 256; ++k) {
        re[k] = 2 * fft_->freq[k][0];
        im[k] = 2 * fft_->freq[k][1];
    }
    im[0] = 0;
}

// Puts back the spectrum forward made, with the dropped Nyquist bin as zero. roundTrip_ undoes
// both the doubling in forward and FFTW's unscaled inverse.
void EchoCanceller::inverse(const float* re, const float* im, float* time) {
    for (int k = 0; k < 256; ++k) {
        fft_->freq[k][0] = re[k];
        fft_->freq[k][1] = im[k];
    }
    fft_->freq[0][1] = 0;
    fft_->freq[256][0] = fft_->freq[256][1] = 0;
    fftwf_execute(fft_->inversePlan);
    for (int i = 0; i < N; ++i) time[i] = fft_->time[i] * roundTrip_;
}

// Measures the scale instead of assuming it: one sample of a test wave is compared before and
// after the round trip, which gives about 1 / (2N). The Nyquist bin is kept here, so the
// comparison is exact but for rounding.
void EchoCanceller::calibrate() {
    // One forward and one inverse transform in a row must give back the input.
    for (int n = 0; n < N; ++n) fft_->time[n] = std::sin(0.37f * static_cast<float>(n)) + 0.5f;
    float a = fft_->time[5];
    fftwf_execute(fft_->forwardPlan);
    for (int k = 0; k <= N / 2; ++k) {
        fft_->freq[k][0] *= 2;
        fft_->freq[k][1] *= 2;
    }
    fftwf_execute(fft_->inversePlan);
    float f = fft_->time[5];
    if (std::fabs(f) > 1e-6f) roundTrip_ = a / f;
    std::fill(fft_->time, fft_->time + N, 0.0f);
    tbuf_.fill(0);
}

// Forgets the learned echo path and the reference spectra, but not the sample queues or the ring
// position. runBlock can therefore call it halfway through a block without disturbing the timing.
void EchoCanceller::resetBlockFilter() {
    std::fill(xr_.begin(), xr_.end(), 0.0f);
    std::fill(xi_.begin(), xi_.end(), 0.0f);
    std::fill(hr_.begin(), hr_.end(), 0.0f);
    std::fill(hi_.begin(), hi_.end(), 0.0f);
    std::fill(refHistory_.begin(), refHistory_.end(), 0.0f);
    prevRef_.fill(0);
    head_ = 0;
    blocks_ = 0;
    refPower_ = 0;
    errorRatio_ = 1;
    residualRatio_ = 1;
    converged_ = false;
    holdBlocks_ = nearEndRun_ = mismatchRun_ = 0;
    gain_ = 1;
    micSmooth_ = 0;
    refRun_ = 0;
    // Far above any real ratio, so the first measurement replaces it.
    minCoupling_ = 1000000;
    erleDB_ = 0;
}

// A reset forgets the reference written before it, whenever the microphone's thread gets to it.
void EchoCanceller::setOn(bool on) {
    // Setting the same state again does nothing and in particular does not throw away a trained
    // filter.
    if (on_.exchange(on) == on) return;
    // Stored before resetWanted_: whoever sees the flag also sees the position that goes with it.
    resetAt_.store(refWrite_.load(std::memory_order_acquire), std::memory_order_release);
    takesReference_.store(on, std::memory_order_release);
    resetWanted_.store(true, std::memory_order_release);
}

void EchoCanceller::reset() {
    resetAt_.store(refWrite_.load(std::memory_order_acquire), std::memory_order_release);
    resetWanted_.store(true, std::memory_order_release);
}

// Called from process only, so the queues and filter arrays need no lock.
void EchoCanceller::clear() {
    resetBlockFilter();
    inQ_.clear();
    // One sample less than a block is queued as silence, so that any call size can be served in
    // full. With calls of 100, the first two take 200 of the 255, and the third completes a block
    // and leaves 311 to draw from. The price is a constant delay of 255 samples.
    outQ_.assign(255, 0.0f);
    if (apm_) kvapm_reset(apm_);
    gate_.reset();
    micHold_.fill(0);
    micHoldAt_ = 0;
    refPrimed_ = false;
    // Reference written before the reset request is skipped.
    refRead_ = resetAt_.load(std::memory_order_acquire);
}

bool EchoCanceller::isOn() { return on_.load(); }

void EchoCanceller::pushReference(const float* samples, std::int64_t count) {
    if (!samples || count < 1) return;
    // Lets several threads push in turn, and guards the levelRef_ totals that takeLevels reads.
    std::lock_guard ref(refLock_);
    if (!takesReference_.load(std::memory_order_acquire)) return;
    auto n = static_cast<std::size_t>(count);
    EchoDump::shared().write(EchoDump::reference, {samples, n});
    double sum = sumSquares(samples, n);
    levelRef_ += sum;
    levelRefCount_ += count;
    gate_.addReference(static_cast<float>(sum / static_cast<double>(count)), count);
    if (apm_) {
        for (std::int64_t done = 0; done < count;) {
            // The processor takes 32-bit counts, so long blocks go in pieces of at most 1,048,576
            // samples.
            auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, 1 << 20));
            kvapm_render(apm_, samples + done, piece);
            done += piece;
        }
        return;
    }
    // Relaxed is enough, because the position changes only under refLock_, which is held here.
    const std::int64_t w = refWrite_.load(std::memory_order_relaxed);
    // Positions count up without wrapping and only the index wraps: position 32770 lands in slot
    // 2.
    for (std::size_t i = 0; i < n; ++i) ring_[static_cast<std::size_t>((w + static_cast<std::int64_t>(i)) & 32767)] = samples[i];
    // Released after the samples are in place, so the acquiring load in takeReference never sees a
    // position whose samples are not there yet.
    refWrite_.store(w + count, std::memory_order_release);
}

void EchoCanceller::pushReference(const float* left, const float* right, std::int64_t frames) {
    if (!left || !right || frames < 1) return;
    std::lock_guard ref(refLock_);
    if (!takesReference_.load(std::memory_order_acquire)) return;
    if (apm_) {
        for (std::int64_t done = 0; done < frames;) {
            // Mixed down in pieces through a fixed scratch buffer, so nothing is allocated
            // whatever the block length.
            auto piece = static_cast<std::size_t>(std::min<std::int64_t>(frames - done, 4096));
            for (std::size_t i = 0; i < piece; ++i)
                mixScratch_[i] = (left[done + static_cast<std::int64_t>(i)] + right[done + static_cast<std::int64_t>(i)]) * 0.5f;
            double sum = sumSquares(mixScratch_.data(), piece);
            levelRef_ += sum;
            levelRefCount_ += static_cast<std::int64_t>(piece);
            double power = sum / static_cast<double>(std::max<std::size_t>(piece, 1));
            // A NaN or infinite power is kept away from the gate's reference level.
            if (std::isfinite(power) && piece > 0)
                gate_.addReference(static_cast<float>(power), static_cast<std::int64_t>(piece));
            kvapm_render(apm_, mixScratch_.data(), static_cast<std::int32_t>(piece));
            done += static_cast<std::int64_t>(piece);
        }
        return;
    }
    const std::int64_t w = refWrite_.load(std::memory_order_relaxed);
    for (std::int64_t i = 0; i < frames; ++i) ring_[static_cast<std::size_t>((w + i) & 32767)] = (left[i] + right[i]) * 0.5f;
    refWrite_.store(w + frames, std::memory_order_release);
}

void EchoCanceller::process(float* samples, std::int64_t count) {
    if (!samples || count < 1) return;
    if (!on_.load(std::memory_order_acquire)) return;
    // The exchange takes the request exactly once; one that arrives during clear stays set for the
    // next call.
    if (resetWanted_.exchange(false, std::memory_order_acq_rel)) clear();
    auto n = static_cast<std::size_t>(count);
    if (apm_) {
        double in = sumSquares(samples, n);
        EchoDump::shared().write(EchoDump::microphone, {samples, n});
        for (std::size_t i = 0; i < n; ++i) {
            // A delay line: each sample is swapped with the one stored micHold_.size() samples
            // ago, so the microphone runs late by that much. After a clear the first samples out
            // are zeros.
            std::swap(samples[i], micHold_[micHoldAt_]);
            micHoldAt_ = (micHoldAt_ + 1) % micHold_.size();
        }
        for (std::int64_t done = 0; done < count;) {
            auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(count - done, 1 << 20));
            kvapm_capture(apm_, samples + done, piece);
            done += piece;
        }
        if (gateOn()) gate_.process({samples, n});
        add(levelIn_, in);
        add(levelOut_, sumSquares(samples, n));
        levelMic_.fetch_add(count, std::memory_order_relaxed);
        // The processor's own figures are fetched once in 100 calls. A negative delay is shown as
        // 0.
        if (--statCountdown_ <= 0) {
            statCountdown_ = 100;
            erleDB_ = kvapm_erle(apm_);
            int delay = kvapm_delay_ms(apm_);
            peakDelayMs_ = delay >= 0 ? static_cast<float>(delay) : 0.0f;
            ++processedBlocks_;
        }
        return;
    }
    // Longer blocks than the queues were made for go through in pieces.
    if (count > 8192) {
        // The pieces keep inQ_ and outQ_ within the capacity reserved in the constructor, so the
        // microphone's thread does not allocate for them.
        for (std::int64_t done = 0; done < count; done += 8192) process(samples + done, std::min<std::int64_t>(count - done, 8192));
        return;
    }
    inQ_.insert(inQ_.end(), samples, samples + count);
    std::size_t done = 0;
    // A remainder shorter than a block stays in inQ_ for the next call. Used samples are erased
    // once after the loop, not block by block.
    while (inQ_.size() - done >= static_cast<std::size_t>(B)) {
        runBlock(inQ_.data() + done);
        outQ_.insert(outQ_.end(), errBlock_.begin(), errBlock_.end());
        done += B;
    }
    inQ_.erase(inQ_.begin(), inQ_.begin() + static_cast<std::ptrdiff_t>(done));
    std::size_t copied = std::min(outQ_.size(), n);
    std::copy_n(outQ_.begin(), copied, samples);
    std::fill(samples + copied, samples + n, 0.0f);
    outQ_.erase(outQ_.begin(), outQ_.begin() + static_cast<std::ptrdiff_t>(copied));
}

// Evens out the different timing of the two threads. Reading starts 512 samples behind the writer,
// falls silent when less than a block is left, and jumps forward when it lags too far. The lag
// stays far below the ring's 32768, so slots are read before they are overwritten.
void EchoCanceller::takeReference(float* into) {
    const std::int64_t written = refWrite_.load(std::memory_order_acquire);
    std::int64_t avail = written - refRead_;
    if (refPrimed_) {
        if (avail <= 255) {
            // Back to waiting until 512 samples have gathered, rather than stuttering on every
            // late block.
            refPrimed_ = false;
            underruns_.fetch_add(1, std::memory_order_relaxed);
            std::fill(into, into + B, 0.0f);
            return;
        }
        if (avail >= 1537) {
            // With 10000 written and 8400 read the lag is 1600, so reading jumps to 9232 and the
            // oldest sound is lost.
            refRead_ = written - 768;
            skips_.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        if (avail < 512) {
            std::fill(into, into + B, 0.0f);
            return;
        }
        refPrimed_ = true;
        refRead_ = written - 512;
    }
    for (int i = 0; i < B; ++i) into[i] = ring_[static_cast<std::size_t>((refRead_ + i) & 32767)];
    refRead_ += B;
}

// One step of a partitioned overlap-save filter: transform the reference, predict the echo,
// subtract it, decide whether this block may teach the filter, then apply a gain to the rest.
void EchoCanceller::runBlock(const float* mic) {
    const auto p = static_cast<std::size_t>(P);
    takeReference(refBlock_.data());
    std::copy(prevRef_.begin(), prevRef_.end(), tbuf_.begin());
    std::copy(refBlock_.begin(), refBlock_.end(), tbuf_.begin() + 256);
    prevRef_ = refBlock_;
    // The head walks backwards and overwrites the oldest spectrum, so (head_ + i) % P is the
    // reference from i blocks ago, the one that filter partition i belongs to.
    head_ = (head_ + P - 1) % P;
    auto headIndex = static_cast<std::size_t>(head_);
    forward(tbuf_.data(), &xr_[headIndex * 256], &xi_[headIndex * 256]);

    yr_.fill(0);
    yi_.fill(0);
    for (std::size_t i = 0; i < p; ++i) {
        std::size_t x = ((headIndex + i) % p) * 256, h = i * 256;
        for (std::size_t k = 0; k < 256; ++k) {
            yr_[k] += xr_[x + k] * hr_[h + k] - xi_[x + k] * hi_[h + k];
            yi_[k] += xr_[x + k] * hi_[h + k] + xi_[x + k] * hr_[h + k];
        }
    }
    inverse(yr_.data(), yi_.data(), tbuf_.data());
    // Only the second half is a true linear convolution; the first half is spoilt by wrap-around
    // and is dropped.
    std::copy(tbuf_.begin() + 256, tbuf_.end(), echoBlock_.begin());
    for (int i = 0; i < B; ++i) errBlock_[static_cast<std::size_t>(i)] = mic[i] - echoBlock_[static_cast<std::size_t>(i)];

    double micPow = meanSquare(mic, 256), errPow = meanSquare(errBlock_.data(), 256);
    double echoPow = meanSquare(echoBlock_.data(), 256), refPow = meanSquare(refBlock_.data(), 256);
    if (!std::isfinite(errPow) || !std::isfinite(micPow)) {
        // A broken sample would poison the filter: start over and pass this block as it came.
        resetBlockFilter();
        std::copy(mic, mic + B, errBlock_.begin());
        return;
    }
    refPower_ = 0.85f * refPower_ + 0.15f * static_cast<float>(refPow);
    refHistory_[headIndex] = static_cast<float>(refPow);
    float maxRef = *std::max_element(refHistory_.begin(), refHistory_.end());
    // Counts blocks in a row with an audible reference; 4e-6 is about -54 dB.
    refRun_ = refPower_ > 4e-6f ? refRun_ + 1 : 0;
    ++processedBlocks_;
    ++blocks_;

    // Gain for the echo the filter left behind, from its estimated share of the error. With
    // residualRatio_ 0.2 and an echo twice the error, 1 - 1.5 * 0.2 * 2 gives 0.4. The floor is
    // higher before convergence, when the estimate is less reliable.
    auto residualTarget = [&] {
        float t = 1;
        if (errPow > 1e-12) {
            float floor = converged_ ? 0.15f : 0.5f;
            t = std::max(floor, static_cast<float>(1 - 1.5 * residualRatio_ * echoPow / errPow));
        }
        return t;
    };
    float target = 1;
    // Nothing is playing, so there is no echo to learn from or to turn down.
    if (refPower_ <= 4e-6f) {
        nearEndRun_ = 0;
        target = 1;
    } else if (micPow <= 1e-9) {
        // The microphone is practically silent: the gain is still applied, but nothing is learned
        // and no ratio is formed with a tiny divisor.
        target = residualTarget();
    } else {
        double ratio = errPow / micPow;
        bool c = converged_;
        // Subtracting makes the signal louder, so the learned path no longer fits. 15 such blocks,
        // with calmer ones counting back down, end the converged state; the coefficients stay and
        // are relearned at the faster rate.
        if (micPow > 2e-6 && c && ratio > 1.3) {
            if (++mismatchRun_ >= 15) {
                converged_ = false;
                errorRatio_ = 0.8f;
                holdBlocks_ = nearEndRun_ = mismatchRun_ = 0;
                c = false;
            }
        } else {
            mismatchRun_ = std::max<std::int64_t>(mismatchRun_ - 1, 0);
        }
        // The error has jumped above its usual share, which points to someone speaking, so
        // learning rests for 12 blocks. With errorRatio_ 0.2 the limit is 0.8; the 0.5 keeps a
        // well-trained filter from reacting to small changes.
        if (c && ratio > std::max(4.0 * errorRatio_, 0.5)) holdBlocks_ = 12;
        micSmooth_ = 0.9f * micSmooth_ + 0.1f * static_cast<float>(micPow);
        if (refRun_ >= 81) {
            // Tracks the lowest ratio of microphone to reference power. The factor 1.0006 lets it
            // creep upwards, so one unusually quiet moment does not fix it for good.
            minCoupling_ = std::min(micSmooth_ / std::max(maxRef, 1e-9f), minCoupling_ * 1.0006f);
            // Before convergence the error says little, so the loudness decides: with maxRef 0.01
            // and the least coupling of 0.05, a microphone power above 0.002 counts as more than
            // echo.
            if (!c && micPow > maxRef * 4 * std::max(minCoupling_, 0.05f)) holdBlocks_ = std::max<std::int64_t>(holdBlocks_, 12);
        }
        if (holdBlocks_ >= 1) {
            --holdBlocks_;
            // Such a long unbroken hold, about 3.2 s at 48 kHz, is taken for a changed echo path
            // instead of speech, so learning is let loose again.
            if (++nearEndRun_ >= 601) {
                converged_ = false;
                errorRatio_ = 0.6f;
                holdBlocks_ = nearEndRun_ = 0;
            }
            target = 1;
        } else {
            nearEndRun_ = 0;
            // Large steps until the filter has converged, then smaller ones for a steadier result.
            float mu = c ? 0.25f : 0.5f;
            errorRatio_ = 0.95f * errorRatio_ + 0.05f * static_cast<float>(std::min(ratio, 1.5));
            if (echoPow > 1e-9)
                residualRatio_ = 0.95f * residualRatio_ + 0.05f * static_cast<float>(std::min(errPow / echoPow, 4.0));
            // Below 0.3 the filter removes more than about 5 dB.
            converged_ = errorRatio_ < 0.3f;
            if (ratio > 1e-6)
                erleDB_ = 0.9f * erleDB_ + 0.1f * static_cast<float>(10 * std::log10(1 / std::max(ratio, 1e-4)));
            // Must come before the gain below, because it learns from errBlock_ as the plain
            // difference.
            adapt(mu);
            target = residualTarget();
        }
    }
    // Falls at once but rises by 40 percent of the distance per block: from 0.2 towards 1 it goes
    // 0.52, then 0.712. The ramp across the block avoids a click at its edges.
    float next = target < gain_ ? target : gain_ + (target - gain_) * 0.4f;
    float step = (next - gain_) / 256.0f;
    for (int i = 0; i < B; ++i) errBlock_[static_cast<std::size_t>(i)] *= gain_ + step * static_cast<float>(i);
    gain_ = next;
    if (blocks_ % 400 == 0) locatePeak();
}

// A normalised gradient step in each frequency bin: the error is correlated with every stored
// reference spectrum and divided by the reference power in that bin. It relies on head_, the
// spectra and errBlock_ of the current block.
void EchoCanceller::adapt(float mu) {
    const auto p = static_cast<std::size_t>(P);
    const auto headIndex = static_cast<std::size_t>(head_);
    // Zeros stand in the half that the prediction threw away, so that only valid error samples
    // teach the filter.
    std::fill(tbuf_.begin(), tbuf_.begin() + 256, 0.0f);
    std::copy(errBlock_.begin(), errBlock_.end(), tbuf_.begin() + 256);
    forward(tbuf_.data(), er_.data(), ei_.data());
    pw_.fill(0);
    for (std::size_t i = 0; i < p; ++i) {
        std::size_t x = ((headIndex + i) % p) * 256;
        for (std::size_t k = 0; k < 256; ++k) pw_[k] += xr_[x + k] * xr_[x + k] + xi_[x + k] * xi_[x + k];
    }
    double mean = 0;
    for (float v : pw_) mean += v;
    mean /= 256;
    // A thousandth of the mean power is added, so bins where the reference is almost silent do not
    // get huge steps.
    for (float& v : pw_) v = mu / (v + static_cast<float>(0.001 * mean) + 1e-12f);
    for (std::size_t i = 0; i < p; ++i) {
        std::size_t x = ((headIndex + i) % p) * 256, h = i * 256;
        for (std::size_t k = 0; k < 256; ++k) {
            // conj(X) * E * pw
            gr_[k] = (xr_[x + k] * er_[k] + xi_[x + k] * ei_[k]) * pw_[k];
            gi_[k] = (xr_[x + k] * ei_[k] - xi_[x + k] * er_[k]) * pw_[k];
        }
        // Cuts the gradient back to 256 taps in the time domain, without which the wrap-around
        // would leak into the filter. Even and odd partitions take turns by block, which halves
        // the number of transforms.
        if ((static_cast<std::int64_t>(i) + blocks_) % 2 == 0) {
            inverse(gr_.data(), gi_.data(), tbuf_.data());
            std::fill(tbuf_.begin() + 256, tbuf_.end(), 0.0f);
            forward(tbuf_.data(), gr_.data(), gi_.data());
        }
        for (std::size_t k = 0; k < 256; ++k) {
            // The slight leak lets weights that no longer get support fade; without new gradients
            // they halve in about 6,900 updates.
            hr_[h + k] = 0.9999f * hr_[h + k] + gr_[k];
            hi_[h + k] = 0.9999f * hi_[h + k] + gi_[k];
        }
    }
}

// Takes the partition with the most energy as the main echo delay, in steps of 5.33 ms: index 9
// means 48 ms.
void EchoCanceller::locatePeak() {
    const auto p = static_cast<std::size_t>(P);
    double best = -1;
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < p; ++i) {
        double energy = 0;
        for (std::size_t k = 0; k < 256; ++k)
            energy += static_cast<double>(hr_[i * 256 + k]) * hr_[i * 256 + k] + static_cast<double>(hi_[i * 256 + k]) * hi_[i * 256 + k];
        if (energy > best) {
            best = energy;
            bestIndex = i;
        }
    }
    peakDelayMs_ = static_cast<float>(static_cast<double>(bestIndex) * 256.0 / 48000.0 * 1000.0);
}

// Reads and restarts the totals, so each call covers the time since the one before, and two
// regular callers would split the figures between them. Without samples, or in silence, a level is
// -120 dB.
EchoCanceller::Levels EchoCanceller::takeLevels() {
    Levels levels {};
    const std::int64_t mic = levelMic_.exchange(0);
    const double in = levelIn_.exchange(0), out = levelOut_.exchange(0);
    auto db = [&](double sum) {
        return mic == 0 ? -120.0f : static_cast<float>(10 * std::log10(std::max(sum / static_cast<double>(mic), 1e-12)));
    };
    levels.micIn = db(in);
    levels.micOut = db(out);
    auto gate = gate_.takeStats();
    levels.gate = gate.gain;
    levels.talking = gate.talking;
    levels.coupling = gate.couplingDB;
    // Taken only for the reference totals, which are plain numbers; the microphone totals above
    // are atomic.
    std::lock_guard ref(refLock_);
    levels.reference = levelRefCount_ == 0
                           ? -120.0f
                           : static_cast<float>(10 * std::log10(std::max(levelRef_ / static_cast<double>(levelRefCount_), 1e-12)));
    levelRef_ = 0;
    levelRefCount_ = 0;
    return levels;
}

float EchoCanceller::erleDB() { return erleDB_.load(); }

float EchoCanceller::peakDelayMs() { return peakDelayMs_.load(); }

std::int64_t EchoCanceller::underruns() { return underruns_.load(); }

std::int64_t EchoCanceller::skips() { return skips_.load(); }

std::int64_t EchoCanceller::processedBlocks() { return processedBlocks_.load(); }

} // namespace korvessa
