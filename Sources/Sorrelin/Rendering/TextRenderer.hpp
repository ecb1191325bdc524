#pragma once
// Draws slide text: a parsed text box (fonts mapped to installed ones, colours, underline,
// baseline shifts, bullets and numbers, inset and kept inside the slide, shrunk when it
// overflows, anchored, with highlight colours painted behind the glyphs), a plain styled
// string, and a list of styled runs. Works in slide points, y down.

#include "Sorrelin/Core/SlideXMLParser.hpp"
#include "Sorrelin/Rendering/FontMapper.hpp"
#include "Sorrelin/Rendering/RenderTree.hpp"
#include "Sorrelin/Rendering/RenderingContext.hpp"

#include <QColor>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;

namespace sorrelin {

struct RichTextRun {
    QString text;
    TextStyle style;
};

class TextRenderer {
public:
    // Where a text box's text went: what the drawing will show, for callers that check it.
    struct TextBoxLayout {
        bool drawn = false;
        QString text;          // the attributed text, paragraphs joined by line feeds
        double scale = 1.0;    // font scale chosen to fit
        QRectF box;            // inner box after insets and the slide's edges
        QRectF frame;          // frame the lines are set in after anchoring
        double textHeight = 0; // height of the text drawn
        int lineCount = 0;     // lines that fit in the frame
        std::vector<QRectF> highlights;
    };

    explicit TextRenderer(RenderingContext context);

    void render(const SlideXMLParser::TextBoxInfo& textBox, const QRectF& rect, QPainter& painter) const;
    TextBoxLayout layout(const SlideXMLParser::TextBoxInfo& textBox, const QRectF& rect) const;
    // A plain text element; drawn only when text rendering is on.
    void render(const RenderElement& element, QPainter& painter) const;
    void renderRichText(const std::vector<RichTextRun>& runs, const QRectF& rect, QPainter& painter) const;

    const FontMapper& fontMapper() const { return fontMapper_; }
    const RenderingContext& context() const { return context_; }

    // Six hexadecimal digits (a leading "#" allowed) to a colour; any other length gives none.
    static std::optional<QColor> color(const QString& hex);

private:
    RenderingContext context_;
    FontMapper fontMapper_;
};

} // namespace sorrelin
