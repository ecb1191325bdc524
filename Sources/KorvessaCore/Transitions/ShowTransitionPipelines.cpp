#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "KorvessaCore/Transitions/TransitionVertexSource.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "KorvessaCore/GraphicsRender/ShaderCheck.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionShader.hpp"
#include "KorvessaCore/Graphics/ShowTransitionStyle.hpp"

namespace korvessa::ShowTransitionPipelines {

namespace {

constexpr double kStreakPerDivision = 24;
constexpr int kMostDivision = 4;

// The yardstick of a heavy user transition: the cross-zoom as the studio drew it while it read
// both pictures at every step of its streaks. Fixed, so that making the studio's own styles
// cheaper never makes users' transitions look heavier than they did.
constexpr const char* kYardstick = R"(
vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float m = smoothstep(0.25, 0.75, p);
    float strength = 0.55 * b;
    vec2 toCentre = vec2(0.5) - uv;
    float jitter = hash(uv * 91.7);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < 28; i++) {
        float k = (float(i) + jitter) / 28.0;
        float w = 4.0 * (k - k * k);
        vec2 q = uv + toCentre * k * strength;
        sum += mix(F(q).rgb, T(q).rgb, m) * w;
        weights += w;
    }
    return vec4(sum / max(weights, 1e-4) * (1.0 + 0.15 * b), 1.0);
}
)";

ShaderCheck::Result check(const std::string& body, std::chrono::milliseconds deadline = ShaderCheck::kDeadline) {
    return ShaderCheck::run({ShaderCheck::Kind::transition, "#version 450 core\n" + std::string(transitionVertexSource),
                             ShowTransitionShader::source(body), {}},
                            deadline);
}

} // namespace

std::optional<std::string> body(const std::string& style) {
    const ShowTransitionStyle parsed(style);
    if (parsed.isCustom()) return ShowCustomTransitions::shared().liveSource(parsed.id.substr(std::string_view("custom:").size()));
    if (const auto* entry = ShowTransitionCatalog::byID(parsed.id)) return std::string(entry->body);
    return std::nullopt;
}

int divisor(const std::string& style, float progress, int width, int height) {
    if (style != "crossZoom") return 1;
    // Its longest streak in pixels (a frame corner's), as its body draws it.
    const double strength = 0.55 * std::max(std::sin(std::clamp(progress, 0.0f, 1.0f) * std::numbers::pi), 0.0);
    const double streak = strength * 0.5 * std::hypot(width, height);
    return std::clamp(static_cast<int>(streak / kStreakPerDivision), 1, kMostDivision);
}

std::optional<float> premix(const std::string& style, float progress) {
    if (style != "crossZoom") return std::nullopt;
    // smoothstep(0.25, 0.75, p), as its body mixed the pictures at every step.
    const double t = std::clamp((std::clamp(static_cast<double>(progress), 0.0, 1.0) - 0.25) / 0.5, 0.0, 1.0);
    return static_cast<float>(t * t * (3 - 2 * t));
}

bool overlays(const std::string& style) {
    const ShowTransitionStyle parsed(style);
    if (parsed.isCustom()) return false;
    const auto* entry = ShowTransitionCatalog::byID(parsed.id);
    return entry && entry->body.find("float transitionMask(vec2 uv)") != std::string_view::npos;
}

void install() {
    GPUCanvas::transitionSource = [](const std::string& style) { return body(style); };
    GPUCanvas::transitionDivisor = [](const std::string& style, float progress, int width, int height) {
        return divisor(style, progress, width, height);
    };
    GPUCanvas::transitionPremix = [](const std::string& style, float progress) { return premix(style, progress); };
    GPUCanvas::transitionOverlays = [](const std::string& style) { return overlays(style); };
    GPUCanvas::customMotionSource = [](const std::string& name) -> std::optional<std::string> {
        auto text = ShowCustomShaders::shared().liveSource(name);
        if (!text) return std::nullopt;
        return customMotionBody(*text);
    };
    ShowCustomShaders::shared().check = [](const std::string& text) { return ShowMotionRenderer::passesLiveCheck(text); };
    ShowCustomTransitions::shared().check = [](const std::string& text) {
        return check(text).outcome == ShaderCheck::Result::Outcome::measured;
    };
}

void warm(const std::string& style) {
    if (!style.empty()) GPUCanvas::warmTransition(style);
}

void forget(const std::string& style) { GPUCanvas::forgetTransition(style); }

TestResult test(const std::string& text) {
    TestResult out;
    const ShaderCheck::Result result = check(text);
    switch (result.outcome) {
    case ShaderCheck::Result::Outcome::compileFailed:
        out.error = ShowTransitionShader::compilerLines(result.log, text);
        return out;
    case ShaderCheck::Result::Outcome::timedOut:
        out.error = L10n::t("shader.timeout", static_cast<int>(ShaderCheck::kDeadline.count() / 1000));
        return out;
    case ShaderCheck::Result::Outcome::unavailable:
        out.error = L10n::t("shader.unavailable");
        return out;
    case ShaderCheck::Result::Outcome::checkerFailed:
        out.error = L10n::t("shader.checkFailed");
        return out;
    case ShaderCheck::Result::Outcome::measured:
        break;
    }
    out.milliseconds = result.milliseconds;
    // The yardstick on this machine, measured the same way (once).
    static const double reference = [] {
        const std::string crossZoom = body("crossZoom").value_or("");
        // The studio body's helpers (its hash) come before its transition.
        const std::string text = crossZoom.substr(0, crossZoom.find("vec4 transition(vec2 uv)")) + kYardstick;
        const auto measured = check(text, ShaderCheck::kReferenceDeadline);
        return measured.outcome == ShaderCheck::Result::Outcome::measured ? measured.milliseconds : 0.0;
    }();
    out.referenceMilliseconds = reference;
    return out;
}

} // namespace korvessa::ShowTransitionPipelines
