#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

#include "KorvessaCore/Transitions/TransitionVertexSource.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "KorvessaCore/GraphicsRender/ShaderCheck.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/GraphicsRender/TransitionCourse.hpp"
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

bool sizedByCost(const std::string& style) { return style != "crossZoom"; }

std::optional<float> premix(const std::string& style, float progress) {
    if (style != "crossZoom") return std::nullopt;
    // smoothstep(0.25, 0.75, p), as its body mixed the pictures at every step.
    const double t = std::clamp((std::clamp(static_cast<double>(progress), 0.0, 1.0) - 0.25) / 0.5, 0.0, 1.0);
    return static_cast<float>(t * t * (3 - 2 * t));
}

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // rows

Vec3 times(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Mat3 times(const Mat3& a, const Mat3& b) {
    Mat3 out {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return out;
}

} // namespace

std::optional<GPUCanvas::TransitionFaces> faces(const std::string& style, float progress, int width, int height) {
    if (style != "cube" || width < 1 || height < 1) return std::nullopt;
    // The camera, the turn and the faces as the body has them: the camera looks along +z from
    // in front of the cube, whose front face fills the frame at rest; the cube turns about y.
    const TransitionCourse course = TransitionCourse::at(progress);
    const double b = std::max(static_cast<double>(course.course[0]), 0.0);
    const float cosine = course.turn[0], sine = course.turn[1];
    const double ratio = std::max(static_cast<double>(static_cast<float>(width) / static_cast<float>(height)), 0.1);
    const double h = ratio * 0.5, focal = ratio;
    const Vec3 camera {0, 0, -focal - 0.55 * b * ratio / 2.0};
    const double c = cosine, s = -sine;
    const Mat3 back {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};  // from the frame's axes to the cube's
    const Mat3 forth {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
    const Vec3 o = times(back, Vec3 {camera[0], camera[1], camera[2] - h});  // the camera, cube's axes
    // A fragment's position to its ray's direction in the cube's axes.
    const Mat3 ray = times(back, Mat3 {{{2 * h / width, 0, -h}, {0, -1.0 / height, 0.5}, {0, 0, focal}}});
    auto land = [&](const Vec3& corner) {  // a corner in the cube's axes, in the frame
        const Vec3 turned = times(forth, corner);
        const Vec3 r {turned[0] - camera[0], turned[1] - camera[1], turned[2] + h - camera[2]};
        return std::array<float, 2> {static_cast<float>(r[0] * focal / (h * r[2])), static_cast<float>(-2 * r[1] * focal / r[2])};
    };
    auto face = [&](bool incoming, const Mat3& toPicture, const std::array<Vec3, 4>& corners, float shade) {
        GPUCanvas::TransitionFace out;
        out.incoming = incoming;
        out.shade = shade;
        for (int i = 0; i < 4; ++i) out.corners[i] = land(corners[i]);
        const Mat3 mapping = times(toPicture, ray);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) out.mapping[col * 3 + row] = static_cast<float>(mapping[row][col]);
        return out;
    };
    // Where a ray meets the outgoing face (z = -h) and the incoming one (x = +h), as the picture's
    // (s, 1 - t) over the ray's reach (the body's (q + h) / ratio and q.y + 0.5, top row at 0).
    const double front = h + o[2], side = h - o[0];
    const Mat3 outgoing {{{-front / ratio, 0, (o[0] + h) / ratio}, {0, front, 0.5}, {0, 0, 1}}};
    const Mat3 incoming {{{(o[2] + h) / ratio, 0, side / ratio}, {0.5, -side, 0}, {1, 0, 0}}};
    GPUCanvas::TransitionFaces out;
    out.vignette = static_cast<float>(0.25 * b);
    const bool outgoingShown = cosine > 0, incomingShown = sine > 0;
    const auto outgoingFace = face(false, outgoing, {Vec3 {-h, -0.5, -h}, {h, -0.5, -h}, {h, 0.5, -h}, {-h, 0.5, -h}},
                                   0.45f + 0.55f * cosine);
    const auto incomingFace = face(true, incoming, {Vec3 {h, -0.5, -h}, {h, -0.5, h}, {h, 0.5, h}, {h, 0.5, -h}},
                                   0.45f + 0.55f * sine);
    // The face the camera sees from behind goes first, so the one that hides it lands over it.
    const bool outgoingFromBehind = o[2] >= -h;
    if (outgoingFromBehind) {
        if (outgoingShown) out.faces.push_back(outgoingFace);
        if (incomingShown) out.faces.push_back(incomingFace);
    } else {
        if (incomingShown) out.faces.push_back(incomingFace);
        if (outgoingShown) out.faces.push_back(outgoingFace);
    }
    return out;
}

std::optional<GPUCanvas::TransitionBand> band(const std::string& style, float progress) {
    if (style != "gl_InvertedPageCurl") return std::nullopt;
    // As the body has them: its point's height over the cylinder's centre, yc, is a line over
    // the place. Beyond the cylinder's radius ahead of it the page lies flat (the outgoing
    // picture); more than twice the radius behind it the curl casts no shadow (the incoming one).
    // The band splits at the cylinder's foot, a radius behind it: behind it the body draws the
    // shadow alone.
    const double amount = std::clamp(progress, 0.0f, 1.0f) * (1.5 + 0.16) - 0.16;
    const double angle = -100.0 * std::numbers::pi / 180.0, radius = 1.0 / std::numbers::pi / 2.0;
    return GPUCanvas::TransitionBand {std::sin(angle), std::cos(angle), 0.89 - amount, -2 * radius, radius, -radius};
}

std::optional<GPUCanvas::TransitionRing> ring(const std::string& style, float progress, int width, int height) {
    if (style != "liquid") return std::nullopt;
    // As the body has them: its front, and the edge roughened about it by at most 0.02 and
    // softened over 0.008 either side; the parts keep a little more on either side.
    const double ratio = std::max(static_cast<double>(width) / std::max(height, 1), 0.1);
    const double eased = TransitionCourse::at(progress).course[2];
    const double front = eased * (0.5 * std::hypot(ratio, 1.0) + 0.15) * 1.12 - 0.05;
    constexpr double kReach = 0.03;
    return GPUCanvas::TransitionRing {front - kReach, front + kReach};
}

namespace {

// Whether a catalog style's body defines `function`; user files never count.
bool catalogBodyDefines(const std::string& style, std::string_view function) {
    const ShowTransitionStyle parsed(style);
    if (parsed.isCustom()) return false;
    const auto* entry = ShowTransitionCatalog::byID(parsed.id);
    return entry && entry->body.find(function) != std::string_view::npos;
}

} // namespace

bool overlays(const std::string& style) { return catalogBodyDefines(style, "float transitionMask(vec2 uv)"); }

bool fields(const std::string& style) { return catalogBodyDefines(style, GPUCanvas::transitionFieldFunction); }

void install() {
    GPUCanvas::transitionSource = [](const std::string& style) { return body(style); };
    GPUCanvas::transitionDivisor = [](const std::string& style, float progress, int width, int height) {
        return divisor(style, progress, width, height);
    };
    GPUCanvas::transitionSizedByCost = [](const std::string& style) { return sizedByCost(style); };
    GPUCanvas::transitionPremix = [](const std::string& style, float progress) { return premix(style, progress); };
    GPUCanvas::transitionOverlays = [](const std::string& style) { return overlays(style); };
    GPUCanvas::transitionFields = [](const std::string& style) { return fields(style); };
    GPUCanvas::transitionFaces = [](const std::string& style, float progress, int width, int height) {
        return faces(style, progress, width, height);
    };
    GPUCanvas::transitionBand = [](const std::string& style, float progress) { return band(style, progress); };
    GPUCanvas::transitionRing = [](const std::string& style, float progress, int width, int height) {
        return ring(style, progress, width, height);
    };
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
        {
            const int seconds = static_cast<int>(ShaderCheck::kDeadline.count() / 1000);
            out.error = L10n::t(L10n::counted("shader.timeout", seconds), seconds);
        }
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
