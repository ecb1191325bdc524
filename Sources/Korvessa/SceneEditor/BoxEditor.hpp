#pragma once
// The scene editor's edits of whole boxes and of the selected box: adding, deleting, preset
// places, fitting to the source's shape, arrangements, margins in canvas pixels, nudges, and the
// inspector's edits (name, sources, flow, fit, maximize, opacity, soft edge, frame, masks,
// framing reset, duplicate). Each records its undo step in the editor's history before it hands
// the new list to the editor, which reports it to the owner unsaved. Main thread.

#include "Korvessa/SceneEditor/EditorHistory.hpp"
#include "KorvessaCore/Scene/ContainerAutoLayout.hpp"
#include "KorvessaCore/Scene/ContainerPlace.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/Signal.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class BoxEditor {
public:
    // What the box editor asks of the editor that shows the boxes; the answers with a body are
    // what an editor that has nothing to add gives.
    class Host {
    public:
        virtual ~Host() = default;
        virtual std::vector<ShowContainer> boxes() const = 0;
        virtual std::string selectedID() const = 0;
        // Puts the list into the editor's canvas, selecting that box when given and present
        // (else keeping the selection when it can, else the first box), reported unsaved.
        virtual void apply(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& selecting) = 0;
        // Keeps a box on the editor's board (scene plus margin ring).
        virtual ShowContainer clampToBoard(const ShowContainer& box) const { return box; }
        virtual Size canvasSize() const { return {1920, 1080}; }
        virtual void refreshChrome() {}
        virtual void refreshFocus() {}
        virtual void focusBox() {}
        virtual void fitScene() {}
        // A source's width over its height; none: the canvas's.
        virtual std::optional<double> sourceAspect(const StageFill&) const { return std::nullopt; }
        virtual std::vector<StageFill> listedSources() const { return standardSources(); }
    };

    // `host` outlives the box editor.
    BoxEditor(Host& host, EditorHistory& history);

    // The operator asked for the sources to be analysed.
    Signal<> onAnalyze;

    std::vector<ShowContainer> boxes() const { return host_.boxes(); }
    std::optional<ShowContainer> selected() const;
    Size canvas() const;
    // The sources the inspector offers: the host's list (or the standard one), then the box's
    // own sources that are not yet in it.
    std::vector<StageFill> offeredSources(const ShowContainer& box) const;
    // The first camera, the deck, media, the web page, the first screen and the meeting.
    static std::vector<StageFill> standardSources();

    // --- Placement, arrangement, margins ---
    void place(ContainerPlace place);
    // The largest rectangle of the source's shape that fits the canvas, then moved to `place`.
    void fitToSource(ContainerPlace place);
    void arrange(const ContainerAutoLayout& layout);
    void analyze();
    void addContainer();
    void removeSelected();
    enum class Edge { left, right, top, bottom };
    // A whole number of pixels, or none for anything else (the coordinate then stays).
    static std::optional<long long> parsePixels(std::string_view text);
    void setMargin(Edge edge, std::optional<long long> pixels);
    // Canvas pixels; y grows upwards.
    void nudge(double dxPixels, double dyPixels);

    // --- The selected box's settings ---
    void rename(std::string_view text);
    void toggleSource(const StageFill& source);
    void setFlow(ContainerFlow flow);
    void setFit(bool fit);
    void maximize();
    void resetFraming();
    // Continuous controls: one undo step per gesture (shared coalescing clock).
    void setOpacity(double value);
    void setSoft(double value);
    enum class FrameValue { width, opacity, radius, glow, speed, shadow };
    void setFrameValue(FrameValue which, double value);
    // A colour or a style given to a box without a frame gives it a 2-pixel one.
    void setFrameColor(const std::string& hex, bool second);
    void setFrameStyle(ContainerFrameStyle style);
    void setMaskShape(const std::string& token, ShowImageMask shape);
    void updateMaskStyle(const std::string& token, const std::function<void(CellMaskStyle&)>& change);
    void duplicate();

    // Rounds half away from zero to hundredths (the step of every fractional control).
    static double hundredths(double value);

private:
    void commit(const ShowContainer& changed, bool refresh);
    void commitChange(const std::function<void(ShowContainer&)>& change, bool refresh = true);
    void updateFrame(const std::function<void(ContainerFrame&)>& change, bool undo);
    Host& host_;
    EditorHistory& history_;
};

} // namespace korvessa
