#pragma once
// Turns one slide of an open package into a picture: parses the slide, takes placeholder
// frames from its layout and master, builds the render tree, paints the background and then
// the elements. Also lists the slide's text blocks with their rectangles for search.
// Text needs the fonts of a running QGuiApplication (or QApplication).

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Core/SlideXMLParser.hpp"
#include "Sorrelin/Rendering/ImageRenderer.hpp"
#include "Sorrelin/Rendering/RenderTree.hpp"
#include "Sorrelin/Rendering/RenderingContext.hpp"
#include "Sorrelin/Rendering/ShapeRenderer.hpp"
#include "Sorrelin/Rendering/TextRenderer.hpp"

#include <QImage>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QPainter;

namespace sorrelin {

// Why a slide could not be rendered: its XML, or the picture itself.
struct SlideRenderError {
    std::variant<PPTXError, RenderingError> cause;
    QString description() const;
};

struct TextBlock {
    QString text;
    QRectF frame; // slide points, origin top left
};

class SlideRenderer {
public:
    struct GradientStop {
        double position;
        QColor color;
    };
    struct SlideFill {
        enum class Kind { solid, gradient };
        Kind kind = Kind::solid;
        QColor color;                    // solid
        std::vector<GradientStop> stops; // gradient, sorted by position
        double angle = 0;                // gradient, degrees; 90 runs top to bottom
    };

    SlideRenderer(RenderingContext context, std::shared_ptr<ZipArchive> archive,
                  std::shared_ptr<PPTXDocument> document);

    std::shared_ptr<ZipArchive> archive;
    std::shared_ptr<PPTXDocument> document;
    void setArchive(std::shared_ptr<ZipArchive> value) { archive = std::move(value); }
    void setDocument(std::shared_ptr<PPTXDocument> value) { document = std::move(value); }
    const RenderingContext& context() const { return context_; }

    // An archive of none means the renderer's own.
    Expected<QImage, SlideRenderError> render(const Slide& slide, const std::shared_ptr<ZipArchive>& archive = nullptr);
    Expected<std::vector<RenderElement>, PPTXError> buildRenderTree(const Slide& slide,
                                                                    const std::shared_ptr<ZipArchive>& archive = nullptr);
    std::vector<TextBlock> textBlocks(const Slide& slide, const std::shared_ptr<ZipArchive>& archive = nullptr);
    void renderElements(const std::vector<RenderElement>& elements, QPainter& painter) const;
    std::vector<RenderElement> createSimpleElements(const Slide& slide) const;

    // Backgrounds.
    void renderBackground(const Slide& slide, const std::shared_ptr<ZipArchive>& archive, QPainter& painter);
    std::optional<SlideFill> backgroundFill(const Slide& slide, const std::shared_ptr<ZipArchive>& archive);
    std::optional<SlideFill> parseBackground(const QString& text) const;
    std::optional<QColor> colorElement(const QString& text) const;
    static QString modifiedHex(const QString& hex, const QString& element);
    static double channel(const QString& hex, int shift);
    static std::optional<QColor> cgColor(const QString& hex);
    static void drawLinear(const std::vector<GradientStop>& stops, double degrees, const QRectF& rect, QPainter& painter);

    // Placeholder inheritance and part lookups.
    static QString resolvePart(const QString& target, const QString& base);
    static QString relsPath(const QString& part);
    static std::optional<QByteArray> readEntry(const QString& part, const ZipArchive* archive);
    std::vector<SlideXMLParser::ShapeInfo> inheritLayoutFrames(std::vector<SlideXMLParser::ShapeInfo> entries,
                                                               const Slide& slide,
                                                               const std::shared_ptr<ZipArchive>& archive);
    std::map<QString, QRectF> placeholderFrames(const std::vector<Relationship>& relationships, const QString& base,
                                                const ZipArchive* archive) const;
    std::map<QString, QRectF> masterPlaceholderFrames(const QString& layoutPath, const ZipArchive* archive) const;
    // The theme the slide's master names, else the document's.
    std::optional<Theme> themeForSlide(const Slide& slide, const ZipArchive* archive) const;

    // Preset shapes and tables.
    static RenderElement createShapeElement(const SlideXMLParser::ShapeProperties& properties, const QRectF& frame,
                                            const QTransform& transform);
    static RenderElement createTableElement(const SlideXMLParser::TableInfo& table, const QRectF& frame,
                                            const QTransform& transform);
    static std::optional<QColor> parseHexColor(const QString& text);
    static QPainterPath createHeartPath(const QRectF& frame);
    static QPainterPath createPolygonPath(int sides, const QRectF& frame);
    static QPainterPath createLeftRightArrowPath(const QRectF& frame);
    static QPainterPath createTurnedPath(const QPainterPath& base, double degrees, const QRectF& frame);

private:
    std::shared_ptr<ZipArchive> archiveFor(const std::shared_ptr<ZipArchive>& given) const {
        return given ? given : archive;
    }
    std::optional<SlideFill> parseBackground(const QString& text, const std::optional<Theme>& theme) const;
    std::optional<QColor> colorElement(const QString& text, const std::optional<Theme>& theme) const;
    // White without a fill.
    void paintBackground(const std::optional<SlideFill>& fill, QPainter& painter) const;
    std::optional<SlideFill> backgroundOfPart(const QByteArray& bytes, const std::optional<Theme>& theme) const;
    std::optional<SlideFill> backgroundFill(const Slide& slide, const ZipArchive* archive, const std::optional<Theme>& theme) const;
    std::vector<SlideXMLParser::ShapeInfo> inheritLayoutFrames(std::vector<SlideXMLParser::ShapeInfo> entries,
                                                               const Slide& slide, const ZipArchive* archive,
                                                               const std::optional<Theme>& theme) const;
    std::map<QString, QRectF> placeholderFrames(const std::vector<Relationship>& relationships, const QString& base,
                                                const ZipArchive* archive, const std::optional<Theme>& theme) const;
    std::map<QString, QRectF> masterPlaceholderFrames(const QString& layoutPath, const ZipArchive* archive,
                                                      const std::optional<Theme>& theme) const;
    Expected<std::vector<RenderElement>, PPTXError> buildRenderTree(const Slide& slide, const ZipArchive* archive,
                                                                    const std::optional<Theme>& theme) const;
    std::optional<Theme> documentTheme() const;

    RenderingContext context_;
    ShapeRenderer shapeRenderer_;
    TextRenderer textRenderer_;
    ImageRenderer imageRenderer_;
};

// The deck's own slide size from presentation.xml, or none when it cannot be read.
std::optional<SlideSize> deckSlideSize(const PPTXDocument& document);

// The part name of a slide's layout (first slideLayout relationship), or none.
std::optional<QString> layoutPartFor(const std::vector<Relationship>& relationships);
// The first relationship of a part whose type contains the kind, resolved against the part's
// folder; reads and parses the part's relationships part.
std::optional<QString> relatedPart(const QString& part, const char16_t* kind, const ZipArchive* archive);

} // namespace sorrelin
