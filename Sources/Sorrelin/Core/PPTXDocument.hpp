#pragma once
// One opened PowerPoint package: checks its required parts, lists the slides in presentation
// order, reads one slide's details on request, keeps the package theme and answers the
// document properties. Every read goes through the archive held open for the document's life.

#include "Sorrelin/Core/Expected.hpp"
#include "Sorrelin/Core/PPTXError.hpp"
#include "Sorrelin/Core/PresentationMetadata.hpp"
#include "Sorrelin/Core/Slide.hpp"
#include "Sorrelin/Core/Theme.hpp"
#include "Sorrelin/Core/ZipArchive.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace sorrelin {

class PPTXDocument {
public:
    using PPTXError = sorrelin::PPTXError;

    static Expected<std::shared_ptr<PPTXDocument>, PPTXError> open(const QString& filePath);

    const std::filesystem::path& filePath() const { return filePath_; }
    const std::shared_ptr<ZipArchive>& archive() const { return archive_; }
    const std::optional<Theme>& theme() const { return theme_; }

    Expected<std::int64_t, PPTXError> getSlideCount() const;
    Expected<std::vector<Slide>, PPTXError> getSlides() const;
    // 1-based position in the list of getSlides; none outside it.
    Expected<std::optional<Slide>, PPTXError> getSlide(std::int64_t position) const;
    Expected<std::optional<Slide>, PPTXError> getSlide(const QString& slideId) const;
    Expected<PresentationMetadata, PPTXError> getMetadata() const;

    // Reads every slide, layout and master once: the first fault (a slide past one of DeckLimits'
    // bounds or of invalid XML, a layout or master past a bound), else none. Blocking; for a
    // reader thread before a deck is shown.
    std::optional<PPTXError> checkEverySlide() const;

    // Reads one part whole; a required part that is absent is `missingRequiredFile`.
    Expected<QByteArray, PPTXError> readPart(const QString& path) const;

private:
    explicit PPTXDocument(std::filesystem::path filePath) : filePath_(std::move(filePath)) {}

    std::optional<PPTXError> validatePPTXStructure() const;
    // DeckLimits' slide count and slide bytes, from the slide list and the archive's directory.
    std::optional<PPTXError> checkBounds() const;
    void loadTheme();
    Expected<Slide, PPTXError> loadSlideDetails(const Slide& listed) const;

    std::filesystem::path filePath_;
    std::shared_ptr<ZipArchive> archive_;
    std::optional<Theme> theme_;
};

// Slide id of a presentation relationship target: slides/slide7.xml gives slide7.
QString slideIdForTarget(const QString& target);

} // namespace sorrelin
