// Placeholder frames inherited from a slide's layout and master, and the part lookups they
// share with the background search.

#include "Sorrelin/Rendering/SlideRenderer.hpp"

namespace sorrelin {

QString SlideRenderer::resolvePart(const QString& target, const QString& base) {
    if (target.startsWith(u'/')) {
        return target.mid(1);
    }
    QStringList stack = base.split(u'/', Qt::SkipEmptyParts);
    for (const auto& component : target.split(u'/', Qt::SkipEmptyParts)) {
        if (component == u"..") {
            if (!stack.isEmpty()) {
                stack.removeLast();
            }
        } else if (component != u".") {
            stack.append(component);
        }
    }
    return stack.join(u'/');
}

QString SlideRenderer::relsPath(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : part.left(slash);
    const QString name = slash < 0 ? part : part.mid(slash + 1);
    return folder + QStringLiteral("/_rels/") + name + QStringLiteral(".rels");
}

std::optional<QByteArray> SlideRenderer::readEntry(const QString& part, const ZipArchive* archive) {
    if (!archive) {
        return std::nullopt;
    }
    auto bytes = archive->extract(part, ZipArchive::kPartLimit);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

std::optional<QString> layoutPartFor(const std::vector<Relationship>& relationships) {
    for (const auto& relationship : relationships) {
        if (relationship.type.kind == Relationship::RelationshipType::Kind::other &&
            relationship.type.uri.contains(u"slideLayout")) {
            return SlideRenderer::resolvePart(relationship.target, QStringLiteral("ppt/slides"));
        }
    }
    return std::nullopt;
}

std::optional<QString> relatedPart(const QString& part, const char16_t* kind, const ZipArchive* archive) {
    auto bytes = SlideRenderer::readEntry(SlideRenderer::relsPath(part), archive);
    if (!bytes) {
        return std::nullopt;
    }
    SlideRelationshipsParser parser;
    if (!parser.parse(*bytes)) {
        return std::nullopt;
    }
    const qsizetype slash = part.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : part.left(slash);
    for (const auto& relationship : parser.relationships) {
        if (relationship.type.kind == Relationship::RelationshipType::Kind::other && relationship.type.uri.contains(kind)) {
            return SlideRenderer::resolvePart(relationship.target, folder);
        }
    }
    return std::nullopt;
}

namespace {

void addPositionedFrames(const std::vector<SlideXMLParser::ShapeInfo>& entries, std::map<QString, QRectF>& frames) {
    for (const auto& entry : entries) {
        if (!entry.hasExplicitTransform) {
            continue;
        }
        if (entry.placeholderIndex) {
            frames[QStringLiteral("idx:") + *entry.placeholderIndex] = entry.frame;
        }
        if (entry.placeholderType) {
            frames[QStringLiteral("type:") + *entry.placeholderType] = entry.frame;
        }
    }
}

} // namespace

std::map<QString, QRectF> SlideRenderer::masterPlaceholderFrames(const QString& layoutPath,
                                                                 const ZipArchive* archive) const {
    return masterPlaceholderFrames(layoutPath, archive, documentTheme());
}

std::map<QString, QRectF> SlideRenderer::masterPlaceholderFrames(const QString& layoutPath, const ZipArchive* archive,
                                                                 const std::optional<Theme>& theme) const {
    std::map<QString, QRectF> frames;
    const auto masterPath = relatedPart(layoutPath, u"slideMaster", archive);
    if (!masterPath) {
        return frames;
    }
    const auto master = readEntry(*masterPath, archive);
    if (!master) {
        return frames;
    }
    auto entries = SlideXMLParser().parseSlide(*master, theme);
    if (!entries) {
        return frames;
    }
    addPositionedFrames(*entries, frames);
    return frames;
}

std::map<QString, QRectF> SlideRenderer::placeholderFrames(const std::vector<Relationship>& relationships,
                                                           const QString& base, const ZipArchive* archive) const {
    return placeholderFrames(relationships, base, archive, documentTheme());
}

std::map<QString, QRectF> SlideRenderer::placeholderFrames(const std::vector<Relationship>& relationships,
                                                           const QString& base, const ZipArchive* archive,
                                                           const std::optional<Theme>& theme) const {
    std::optional<QString> layoutPath;
    for (const auto& relationship : relationships) {
        if (relationship.type.kind == Relationship::RelationshipType::Kind::other &&
            relationship.type.uri.contains(u"slideLayout")) {
            layoutPath = resolvePart(relationship.target, base);
            break;
        }
    }
    if (!layoutPath) {
        return {};
    }
    const auto layout = readEntry(*layoutPath, archive);
    if (!layout) {
        return {};
    }
    auto entries = SlideXMLParser().parseSlide(*layout, theme);
    std::map<QString, QRectF> frames = masterPlaceholderFrames(*layoutPath, archive, theme);
    if (entries) {
        addPositionedFrames(*entries, frames);
    }
    return frames;
}

std::vector<SlideXMLParser::ShapeInfo> SlideRenderer::inheritLayoutFrames(std::vector<SlideXMLParser::ShapeInfo> entries,
                                                                          const Slide& slide,
                                                                          const std::shared_ptr<ZipArchive>& given) {
    const auto source = archiveFor(given);
    return inheritLayoutFrames(std::move(entries), slide, source.get(), themeForSlide(slide, source.get()));
}

std::vector<SlideXMLParser::ShapeInfo> SlideRenderer::inheritLayoutFrames(std::vector<SlideXMLParser::ShapeInfo> entries,
                                                                          const Slide& slide, const ZipArchive* archive,
                                                                          const std::optional<Theme>& theme) const {
    if (!archive) {
        return entries;
    }
    const auto frames = placeholderFrames(slide.relationships, QStringLiteral("ppt/slides"), archive, theme);
    if (frames.empty()) {
        return entries;
    }
    for (auto& entry : entries) {
        if (entry.hasExplicitTransform) {
            continue;
        }
        if (entry.placeholderIndex) {
            if (auto found = frames.find(QStringLiteral("idx:") + *entry.placeholderIndex); found != frames.end()) {
                entry.frame = found->second;
                continue;
            }
        }
        if (entry.placeholderType) {
            if (auto found = frames.find(QStringLiteral("type:") + *entry.placeholderType); found != frames.end()) {
                entry.frame = found->second;
            }
        }
    }
    return entries;
}

std::optional<Theme> SlideRenderer::documentTheme() const {
    return document ? document->theme() : std::nullopt;
}

std::optional<Theme> SlideRenderer::themeForSlide(const Slide& slide, const ZipArchive* archive) const {
    auto fallback = documentTheme();
    if (!archive) {
        return fallback;
    }
    const auto layoutPath = layoutPartFor(slide.relationships);
    if (!layoutPath) {
        return fallback;
    }
    const auto masterPath = relatedPart(*layoutPath, u"slideMaster", archive);
    if (!masterPath) {
        return fallback;
    }
    const auto themePath = relatedPart(*masterPath, u"relationships/theme", archive);
    if (!themePath || (*themePath == QLatin1StringView(ThemeParser::kDefaultThemePath) && fallback)) {
        return fallback;
    }
    auto theme = ThemeParser().parseTheme(*archive, *themePath);
    if (!theme || !*theme) {
        return fallback;
    }
    return std::move(**theme);
}

} // namespace sorrelin
