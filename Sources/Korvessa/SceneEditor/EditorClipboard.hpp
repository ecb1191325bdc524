#pragma once
// Copy, cut and paste in the scene editor. A copied box travels with its attached layers, a
// copied layer with the box it is attached to; the item stays inside the process (one slot that
// every editor shares) and the system clipboard gets only a marker text, so a paste knows the
// item is still the newest copy while this process owns the clipboard. Pictures copied in other
// programs (picture files, or PNG/TIFF image data) paste as picture layers. Main thread.

#include "Korvessa/SceneEditor/EditorHistory.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvessa {

class ShowGraphicsStore;

class EditorClipboard {
public:
    static constexpr const char* marker = "Korvessa scene item";

    enum class Focus { box, graphics, background };
    struct CopiedGraphic {
        ShowGraphic layer;
        std::optional<ShowContainer> host;
    };
    struct CopiedBox {
        ShowContainer box;
        std::vector<ShowGraphic> layers;
    };
    using Clip = std::variant<CopiedGraphic, CopiedBox>;

    // What the clipboard asks of the editor it works in; the answers with a body are what an
    // editor that has nothing to add gives.
    class Surface {
    public:
        virtual ~Surface() = default;
        virtual Focus focus() const = 0;
        virtual std::vector<ShowContainer> boxes() const = 0;
        virtual std::string selectedBoxID() const = 0;
        // The column takes the boxes, selecting that box when given (else keeping its selection
        // when it can), and reports them to the owner unsaved.
        virtual void apply(const std::vector<ShowContainer>& boxes, const std::optional<std::string>& selecting) = 0;
        virtual void refreshChrome() {}
        virtual void refreshFocus() {}
        virtual void focusBox() {}
        virtual void focusCanvas() {}
        // Where pasted pictures land, in canvas units.
        virtual Point pictureSpot() const { return {0.5, 0.5}; }
    };

    // `surface` outlives the clipboard.
    EditorClipboard(Surface& surface, EditorHistory& history, ShowGraphicsStore* store);

    bool canCopySelection() const;
    bool canPasteHere() const;
    bool doCopy();
    bool doCut();
    bool doPaste();
    bool pasteFromBoard();
    void pasteGraphic(const ShowGraphic& layer, const std::optional<ShowContainer>& host);
    void pasteBox(const ShowContainer& box, const std::vector<ShowGraphic>& layers);

    // The item every editor shares; kept for the whole process.
    static const std::optional<Clip>& clip() { return clip_; }
    // Where pasted image data waits until the desk has imported it (a private folder).
    static std::filesystem::path pasteFolder();

private:
    GraphicsDesk* desk() const { return history_.desk(); }
    std::optional<ShowGraphic> selectedLayer() const;
    Surface& surface_;
    EditorHistory& history_;
    ShowGraphicsStore* store_;
    static std::optional<Clip> clip_;
};

} // namespace korvessa
