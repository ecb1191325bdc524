#pragma once
// The transition gallery: every visible tile plays its transition between two of seven demo
// pictures (320 x 180, our own, in Resources/TransitionDemo), drawn with a canvas of its own,
// so the style compiles off the calling thread exactly as in the program.
//
// `present` is called on the main thread and returns at once: the tiles are drawn and read
// back on the gallery's own queue, and each picture reaches its target on the main queue
// (unless the target is gone by then). While one tick is drawing, only the newest tick that
// arrives meanwhile is kept to draw next. A tile whose style is still compiling (or unknown)
// shows its outgoing picture.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

namespace korvessa {

// Something a tile is drawn into, such as a gallery tile view. Main thread.
class TransitionTileTarget {
public:
    virtual ~TransitionTileTarget() = default;
    // The pixel size of the next picture (at most 960 on the longer side), or none now.
    virtual std::optional<QSize> nextDrawableSize() = 0;
    virtual void presentDrawable(QImage picture) = 0;
};

class ShowTransitionRenderer {
public:
    struct Tile {
        std::string id;
        std::array<float, 3> tint {0.12f, 0.44f, 0.92f};
        float progress = 0;    // 1 or more: the incoming picture at rest
        std::weak_ptr<TransitionTileTarget> target;
        double aspect = 16.0 / 9.0;
        std::int64_t cycle = 0;  // picks the pair of pictures
    };
    // The editor's timing at media time t: plays for 1.5 s, holds for 1 s.
    static Tile timing(double t, Tile tile);
    // Every tile draws with this one seed, so a seeded transition looks the same at every tick.
    static constexpr int kSeed = 3;

    static ShowTransitionRenderer& shared();
    ~ShowTransitionRenderer();
    ShowTransitionRenderer(const ShowTransitionRenderer&) = delete;
    ShowTransitionRenderer& operator=(const ShowTransitionRenderer&) = delete;

    // The demo pictures that decoded, in cycle order.
    const std::vector<QImage>& scenes() const;
    void present(const std::vector<Tile>& tiles);
    // Waits for the drawing in progress (a view going away for good, tests).
    void finishDrawing();
    // Stops drawing and waits for the drawing in progress (at process exit).
    static void quiesce();

private:
    ShowTransitionRenderer();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace korvessa
