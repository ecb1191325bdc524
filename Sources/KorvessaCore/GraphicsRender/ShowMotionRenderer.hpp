#pragma once
// The process-wide motion-background renderer for views: draws motion backgrounds with
// OpenGL on a private headless context and hands each target a premultiplied picture.

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QSize>

#include "KorvessaCore/GraphicsRender/ShowMotionDraw.hpp"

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
    // Draws every item with the current motion time; a target without a drawable is skipped.
    // A user background (customShader) has no pipeline here and draws transparent.
    void present(const std::vector<Item>& items);
    // The same drawing at a given time into a picture of the given size (tests, stills).
    std::optional<QImage> render(const ShowMotionDraw& draw, QSize size, double aspect, float time);

private:
    ShowMotionRenderer();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvessa
