#include "KorvessaCore/Looks/CameraChromaKey.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace korvessa::CameraChromaKey {
namespace {

std::mutex lock;
std::map<std::string, std::shared_ptr<const LookKernels::ColourCube>>& cache() {
    static std::map<std::string, std::shared_ptr<const LookKernels::ColourCube>> entries;
    return entries;
}

} // namespace

int quantised(double value) {
    if (!(value > 0)) return 0;
    return static_cast<int>(std::round(std::min(value, 1.0) * 50.0));
}

std::string key(ChromaScreen screen, double tolerance, double softness, double spill) {
    return std::string(rawValue(screen)) + "|" + std::to_string(quantised(tolerance)) + "|" +
           std::to_string(quantised(softness)) + "|" + std::to_string(quantised(spill));
}

LookKernels::ColourCube makeCube(ChromaScreen screen, float t, float s, float p) {
    LookKernels::ColourCube cube;
    const int n = 33;
    cube.dimension = n;
    cube.data.resize(static_cast<std::size_t>(n) * n * n * 4);
    const float threshold = 0.35f - 0.3f * t;
    float width = (threshold + (0.3f * s + 0.05f)) - threshold;
    if (!(width > 0.0001f)) width = 0.0001f;
    auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    for (int bi = 0; bi < n; ++bi)
        for (int gi = 0; gi < n; ++gi)
            for (int ri = 0; ri < n; ++ri) {
                float r = ri / 32.0f, g = gi / 32.0f, b = bi / 32.0f;
                float& keyChannel = screen == ChromaScreen::green ? g : b;
                const float opposite = screen == ChromaScreen::green ? b : g;
                const float others = std::max(opposite, r);
                const float excess = keyChannel - others;
                const float x = clamp01((keyChannel - 0.03f) / 0.12f);
                const float gate = x * x * (3 - 2 * x);
                const float strength = (excess / std::max(keyChannel, 0.04f)) * gate;
                const float k = clamp01((strength - threshold) / width);
                const float alpha = 1 - k * k * (3 - 2 * k);
                if (excess > 0) keyChannel = others + (1 - p) * excess;
                float* e = cube.data.data() + 4 * ((static_cast<std::size_t>(bi) * n + gi) * n + ri);
                e[0] = clamp01(r) * alpha;
                e[1] = clamp01(g) * alpha;
                e[2] = clamp01(b) * alpha;
                e[3] = alpha;
            }
    return cube;
}

std::shared_ptr<const LookKernels::ColourCube> cube(ChromaScreen screen, double tolerance, double softness, double spill) {
    const std::string name = key(screen, tolerance, softness, spill);
    {
        std::lock_guard guard(lock);
        auto it = cache().find(name);
        if (it != cache().end()) return it->second;
    }
    auto built = std::make_shared<const LookKernels::ColourCube>(
        makeCube(screen, quantised(tolerance) / 50.0f, quantised(softness) / 50.0f, quantised(spill) / 50.0f));
    std::lock_guard guard(lock);
    if (cache().size() > 64) cache().clear();
    cache()[name] = built;
    return built;
}

std::size_t cachedCount() {
    std::lock_guard guard(lock);
    return cache().size();
}

} // namespace korvessa::CameraChromaKey
