#pragma once
// The process-wide motion-background renderer for views: draws motion backgrounds with
// OpenGL on a private headless context and hands each target a premultiplied picture.

#include <algorithm>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include <QImage>
#include <QSize>
#include <QSizeF>

#include "KorvessaCore/Picture/ShowMotionDraw.hpp"

namespace korvessa {

// Something a motion background is drawn for, such as a view's motion layer.
class MotionTarget {
public:
    virtual ~MotionTarget() = default;
    // The pixel size of the next picture, or none when the target cannot take one now.
    virtual std::optional<QSize> nextDrawableSize() = 0;
    // The finished picture (premultiplied RGBA, top row first).
    virtual void presentDrawable(QImage picture) = 0;
};

class ShowMotionRenderer {
public:
    struct Item {
        ShowMotionDraw draw;
        MotionTarget* target = nullptr;
        double aspect = 16.0 / 9.0;
    };

    static ShowMotionRenderer& shared();
    ~ShowMotionRenderer();
    ShowMotionRenderer(const ShowMotionRenderer&) = delete;
    ShowMotionRenderer& operator=(const ShowMotionRenderer&) = delete;

    // False when there is no OpenGL 4.5 or the built-in shaders failed; then nothing draws.
    bool isAvailable();
    // Draws every item with the current motion time, as the program canvas does: at the
    // background's reduced size scaled up to the drawable, and at its own rate (a target
    // that still shows the picture of this moment gets none). A target without a drawable is
    // skipped.
    // A user background draws transparent until its program is ready (checked and compiled off
    // the calling thread), and for good when its file is missing or fails.
    void present(const std::vector<Item>& items);
    // The same drawing at full size at a given time into a picture of the given size (tests,
    // stills).
    std::optional<QImage> render(const ShowMotionDraw& draw, QSize size, double aspect, float time);
    // A still of the draw at the canvas's aspect, at most 640 pixels wide; none for a canvas
    // of 1 pixel or less on a side. Calls are serialised.
    std::optional<QImage> image(const ShowMotionDraw& draw, QSizeF canvas, float time);

    // The import check of a user background file: compiled and timed on four 1080p frames in a
    // child process under a deadline. `error` is the user's text (compiler lines at the file's
    // own line numbers, or why it could not be checked); `referenceMilliseconds` is the slowest
    // built-in preset measured the same way, the yardstick for `slow`.
    struct TestResult {
        std::optional<std::string> error;
        double milliseconds = 0;
        double referenceMilliseconds = 0;
        // Heavier than every built-in preset and above the 6 ms budget.
        bool slow() const { return !error && milliseconds > std::max(6.0, referenceMilliseconds); }
    };
    TestResult test(const std::string& source);
    // The check hand-placed files get before their first live use (also the canvas's).
    static bool passesLiveCheck(const std::string& source);

private:
    ShowMotionRenderer();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvessa
