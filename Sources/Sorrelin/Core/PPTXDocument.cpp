#include "Sorrelin/Core/PPTXDocument.hpp"

#include "Sorrelin/Core/DeckLimits.hpp"
#include "Sorrelin/Core/Diagnostics.hpp"
#include "Sorrelin/PPTXXMLParser.hpp"

namespace sorrelin {

namespace {

PPTXError errorFor(const QString& path, const ZipArchive::Error& error) {
    switch (error.kind) {
    case ZipArchive::Error::Kind::notFound:
        return PPTXError::missingRequiredFile(path);
    case ZipArchive::Error::Kind::tooLarge:
        return PPTXError::partTooLarge(path);
    case ZipArchive::Error::Kind::readFailed:
        break;
    }
    return PPTXError::corruptedArchive();
}

} // namespace

QString slideIdForTarget(const QString& target) {
    QString id = target;
    // An absolute part name (/ppt/slides/slide1.xml) names the same part as slides/slide1.xml.
    if (id.startsWith(u"/ppt/")) {
        id = id.mid(5);
    }
    return id.remove(QStringLiteral("slides/")).remove(QStringLiteral(".xml"));
}

Expected<std::shared_ptr<PPTXDocument>, PPTXError> PPTXDocument::open(const QString& filePath) {
    std::shared_ptr<PPTXDocument> document(new PPTXDocument(std::filesystem::path(filePath.toStdString())));
    std::error_code error;
    if (!std::filesystem::exists(document->filePath_, error)) {
        return PPTXError::fileNotFound();
    }
    if (std::filesystem::is_directory(document->filePath_, error)) {
        return PPTXError::invalidPPTXFile();
    }
    document->archive_ = ZipArchive::open(document->filePath_);
    if (!document->archive_) {
        return PPTXError::invalidPPTXFile();
    }
    if (auto invalid = document->validatePPTXStructure()) {
        return *invalid;
    }
    if (auto beyond = document->checkBounds()) {
        return *beyond;
    }
    document->loadTheme();
    return document;
}

std::optional<PPTXError> PPTXDocument::checkBounds() const {
    // Counted from the slide list alone: thousands of slides are refused before any is read.
    auto count = getSlideCount();
    if (count && *count > DeckLimits::kMaxSlides) {
        return PPTXError::tooManySlides(*count);
    }
    if (!count && count.error().kind() == PPTXError::Kind::nestedTooDeep) {
        return count.error();
    }
    std::uint64_t slideBytes = 0;
    for (const QString& path : archive_->entryPaths()) {
        if (!path.startsWith(u"ppt/slides/") && !path.startsWith(u"ppt/slideLayouts/") && !path.startsWith(u"ppt/slideMasters/")) {
            continue;
        }
        slideBytes += archive_->entrySize(path).value_or(0);
        if (slideBytes > DeckLimits::kMaxSlideBytes) {
            return PPTXError::deckTooLarge(slideBytes);
        }
    }
    return std::nullopt;
}

std::optional<PPTXError> PPTXDocument::checkEverySlide() const {
    auto count = getSlideCount();
    if (!count) {
        return count.error();
    }
    for (std::int64_t position = 1; position <= *count; ++position) {
        auto slide = getSlide(position);
        if (!slide) {
            return slide.error();
        }
    }
    // Layouts and masters are drawn under every slide: past a bound they refuse the deck, while
    // one that is merely damaged is left out of the drawing as before.
    for (const QString& path : archive_->entryPaths()) {
        if (!(path.startsWith(u"ppt/slideLayouts/") || path.startsWith(u"ppt/slideMasters/")) || !path.endsWith(u".xml") ||
            path.contains(u"/_rels/")) {
            continue;
        }
        auto bytes = readPart(path);
        if (!bytes) {
            continue;
        }
        auto read = PPTXXMLParser().parseSlide(*bytes);
        if (!read && read.error().kind() != PPTXError::Kind::invalidXML) {
            return read.error();
        }
    }
    return std::nullopt;
}

std::optional<PPTXError> PPTXDocument::validatePPTXStructure() const {
    if (!archive_) {
        return PPTXError::corruptedArchive();
    }
    for (const char* path : {"[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml"}) {
        if (!archive_->contains(QString::fromLatin1(path))) {
            return PPTXError::missingRequiredFile(QString::fromLatin1(path));
        }
    }
    return std::nullopt;
}

void PPTXDocument::loadTheme() {
    if (!archive_) {
        diagnostic(QStringLiteral("Warning: No archive available for theme loading"));
        return;
    }
    auto theme = ThemeParser().parseTheme(*archive_);
    if (!theme) {
        diagnostic(QStringLiteral("Warning: Failed to load theme: ") + theme.error().description());
        return;
    }
    theme_ = std::move(*theme);
    if (theme_) {
        diagnostic(QStringLiteral("Successfully loaded theme: ") + theme_->name);
        diagnostic(QStringLiteral("- Accent1 color: #") + theme_->colorScheme.accent1.hexValue());
    }
}

Expected<QByteArray, PPTXError> PPTXDocument::readPart(const QString& path) const {
    if (!archive_) {
        return PPTXError::corruptedArchive();
    }
    auto bytes = archive_->extract(path, ZipArchive::kPartLimit);
    if (!bytes) {
        return errorFor(path, bytes.error());
    }
    return std::move(*bytes);
}

Expected<std::int64_t, PPTXError> PPTXDocument::getSlideCount() const {
    auto presentation = readPart(QStringLiteral("ppt/presentation.xml"));
    if (!presentation) {
        return presentation.error();
    }
    auto pairs = PPTXXMLParser().parsePresentation(*presentation);
    if (!pairs) {
        return pairs.error();
    }
    return static_cast<std::int64_t>(pairs->size());
}

Expected<std::vector<Slide>, PPTXError> PPTXDocument::getSlides() const {
    auto presentation = readPart(QStringLiteral("ppt/presentation.xml"));
    if (!presentation) {
        return presentation.error();
    }
    auto relationshipsPart = readPart(QStringLiteral("ppt/_rels/presentation.xml.rels"));
    if (!relationshipsPart) {
        return relationshipsPart.error();
    }
    PPTXXMLParser parser;
    auto pairs = parser.parsePresentation(*presentation);
    if (!pairs) {
        return pairs.error();
    }
    auto targets = parser.parseRelationships(*relationshipsPart);
    if (!targets) {
        return targets.error();
    }
    std::vector<Slide> slides;
    for (std::size_t p = 0; p < pairs->size(); ++p) {
        auto target = targets->find((*pairs)[p].second);
        if (target == targets->end()) {
            continue;
        }
        slides.emplace_back(slideIdForTarget(target->second), static_cast<std::int64_t>(p) + 1, std::nullopt,
                            std::nullopt, 0, std::nullopt, std::vector<Relationship>{}, QStringList{},
                            std::nullopt);
    }
    return slides;
}

Expected<std::optional<Slide>, PPTXError> PPTXDocument::getSlide(std::int64_t position) const {
    auto slides = getSlides();
    if (!slides) {
        return slides.error();
    }
    if (position < 1 || position > static_cast<std::int64_t>(slides->size())) {
        return std::optional<Slide>{};
    }
    auto details = loadSlideDetails((*slides)[static_cast<std::size_t>(position - 1)]);
    if (!details) {
        return details.error();
    }
    return std::optional<Slide>(std::move(*details));
}

Expected<std::optional<Slide>, PPTXError> PPTXDocument::getSlide(const QString& slideId) const {
    auto slides = getSlides();
    if (!slides) {
        return slides.error();
    }
    for (const auto& slide : *slides) {
        if (slide.id == slideId) {
            auto details = loadSlideDetails(slide);
            if (!details) {
                return details.error();
            }
            return std::optional<Slide>(std::move(*details));
        }
    }
    return std::optional<Slide>{};
}

Expected<Slide, PPTXError> PPTXDocument::loadSlideDetails(const Slide& listed) const {
    const QString partPath = QStringLiteral("ppt/slides/") + listed.id + QStringLiteral(".xml");
    auto bytes = readPart(partPath);
    if (!bytes) {
        return bytes.error();
    }
    auto summary = PPTXXMLParser().parseSlide(*bytes);
    if (!summary) {
        return summary.error();
    }
    std::vector<Relationship> relationships;
    const QString relsPath = QStringLiteral("ppt/slides/_rels/") + listed.id + QStringLiteral(".xml.rels");
    if (archive_->contains(relsPath)) {
        if (auto relsBytes = archive_->extract(relsPath, ZipArchive::kPartLimit)) {
            SlideRelationshipsParser parser;
            parser.parse(*relsBytes);
            relationships = std::move(parser.relationships);
        }
    }
    return Slide(listed.id, listed.index, std::nullopt, summary->title, summary->shapeCount, std::nullopt,
                 std::move(relationships), summary->textContent, std::move(*bytes));
}

Expected<PresentationMetadata, PPTXError> PPTXDocument::getMetadata() const {
    if (!archive_) {
        return PPTXError::corruptedArchive();
    }
    auto count = getSlideCount();
    if (!count) {
        return count.error();
    }
    PresentationMetadata metadata;
    metadata.slideCount = *count;
    const QString corePath = QStringLiteral("docProps/core.xml");
    if (archive_->contains(corePath)) {
        if (auto bytes = archive_->extract(corePath, ZipArchive::kPartLimit)) {
            if (auto core = MetadataXMLParser().parseCoreProperties(*bytes)) {
                metadata.title = core->title;
                metadata.author = core->creator;
                metadata.created = core->created;
                metadata.modified = core->modified;
            }
        }
    }
    const QString appPath = QStringLiteral("docProps/app.xml");
    if (archive_->contains(appPath)) {
        if (auto bytes = archive_->extract(appPath, ZipArchive::kPartLimit)) {
            if (auto app = MetadataXMLParser().parseAppProperties(*bytes)) {
                metadata.company = app->company;
                metadata.application = app->application;
                metadata.appVersion = app->appVersion;
                if (!metadata.title) {
                    metadata.title = app->presentationFormat;
                }
            }
        }
    }
    for (const auto& path : archive_->entryPaths()) {
        if (path.startsWith(u"ppt/media/")) {
            ++metadata.mediaCount;
        }
    }
    return metadata;
}

} // namespace sorrelin
