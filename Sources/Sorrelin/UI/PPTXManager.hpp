#pragma once
// The viewer-side model of one open presentation: loads every slide up front, then holds the
// slide list, the current slide number, the metadata and the loading and error state, with
// navigation, lookup and search. Observers hear objectWillChange() before every assignment
// of a published property, the new value through its own signal, and didChange() after.

#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/UI/PPTXSlideView.hpp"

#include <QObject>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

namespace sorrelin {

class PPTXManager;

class PPTXManagerDelegate {
public:
    virtual ~PPTXManagerDelegate() = default;
    virtual void didLoadPresentation(PPTXManager& manager, std::int64_t slideCount) = 0;
    virtual void didChangeSlide(PPTXManager& manager, std::int64_t previous, std::int64_t current) = 0;
};

class PPTXManager : public QObject {
    Q_OBJECT

public:
    struct NavigationCommand {
        enum class Kind { goTo, next, previous, first, last };
        Kind kind;
        std::int64_t slide = 0; // goTo only

        static NavigationCommand goTo(std::int64_t n) { return {Kind::goTo, n}; }
        static NavigationCommand next() { return {Kind::next, 0}; }
        static NavigationCommand previous() { return {Kind::previous, 0}; }
        static NavigationCommand first() { return {Kind::first, 0}; }
        static NavigationCommand last() { return {Kind::last, 0}; }
    };

    explicit PPTXManager(QObject* parent = nullptr);
    // A manager with the presentation loaded, or the load's error.
    static Expected<std::unique_ptr<PPTXManager>, PPTXError> create(const QString& filePath);

    // Answers the load's error, which is also kept in error().
    std::optional<PPTXError> loadPresentation(const QString& filePath);

    const std::shared_ptr<PPTXDocument>& document() const { return document_; }
    std::int64_t currentSlideIndex() const { return currentSlideIndex_; }
    std::int64_t slideCount() const { return slideCount_; }
    const std::optional<PresentationMetadata>& metadata() const { return metadata_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<PPTXError>& error() const { return error_; }

    std::weak_ptr<PPTXManagerDelegate> delegate;

    std::optional<Slide> currentSlide() const;
    bool canGoPrevious() const { return currentSlideIndex_ > 1; }
    bool canGoNext() const { return currentSlideIndex_ < slideCount_; }
    double progress() const;

    bool goToSlide(std::int64_t number);
    bool goToNext();
    bool goToPrevious();
    bool goToFirst();
    bool goToLast();
    bool goToSlide(const QString& slideId);
    bool execute(const NavigationCommand& command);

    std::optional<Slide> slide(std::int64_t number) const;
    std::optional<Slide> slide(const QString& slideId) const;
    std::vector<Slide> allSlides() const { return slides_; }
    std::vector<Slide> searchSlides(const QString& query) const;

    // Slide views made from the slide alone (no document).
    std::unique_ptr<PPTXSlideView> createSlideView(const QRect& frame) const;
    std::unique_ptr<PPTXSlideView> createSlideView(std::int64_t number, const QRect& frame) const;

signals:
    void objectWillChange();
    void currentSlideIndexPublished(qint64 value);
    void slideCountPublished(qint64 value);
    void metadataPublished();
    void isLoadingPublished(bool value);
    void errorPublished();
    void didChange();

private:
    void setCurrentSlideIndex(std::int64_t value);
    void setSlideCount(std::int64_t value);
    void setMetadata(std::optional<PresentationMetadata> value);
    void setLoading(bool value);
    void setError(std::optional<PPTXError> value);

    std::shared_ptr<PPTXDocument> document_;
    std::vector<Slide> slides_;
    std::int64_t currentSlideIndex_ = 1;
    std::int64_t slideCount_ = 0;
    std::optional<PresentationMetadata> metadata_;
    bool isLoading_ = false;
    std::optional<PPTXError> error_;
};

} // namespace sorrelin
