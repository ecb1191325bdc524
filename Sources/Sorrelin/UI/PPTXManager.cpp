#include "Sorrelin/UI/PPTXManager.hpp"

#include "Sorrelin/UI/PPTXSlideView.hpp"

namespace sorrelin {

PPTXManager::PPTXManager(QObject* parent) : QObject(parent) {}

Expected<std::unique_ptr<PPTXManager>, PPTXError> PPTXManager::create(const QString& filePath) {
    auto manager = std::make_unique<PPTXManager>();
    if (auto error = manager->loadPresentation(filePath)) {
        return *error;
    }
    return manager;
}

void PPTXManager::setCurrentSlideIndex(std::int64_t value) {
    emit objectWillChange();
    emit currentSlideIndexPublished(value);
    currentSlideIndex_ = value;
    emit didChange();
}

void PPTXManager::setSlideCount(std::int64_t value) {
    emit objectWillChange();
    emit slideCountPublished(value);
    slideCount_ = value;
    emit didChange();
}

void PPTXManager::setMetadata(std::optional<PresentationMetadata> value) {
    emit objectWillChange();
    emit metadataPublished();
    metadata_ = std::move(value);
    emit didChange();
}

void PPTXManager::setLoading(bool value) {
    emit objectWillChange();
    emit isLoadingPublished(value);
    isLoading_ = value;
    emit didChange();
}

void PPTXManager::setError(std::optional<PPTXError> value) {
    emit objectWillChange();
    emit errorPublished();
    error_ = std::move(value);
    emit didChange();
}

std::optional<PPTXError> PPTXManager::loadPresentation(const QString& filePath) {
    setLoading(true);
    setError(std::nullopt);
    auto fail = [this](const PPTXError& error) {
        setError(error);
        document_.reset();
        slides_.clear();
        setSlideCount(0);
        setCurrentSlideIndex(1);
        setLoading(false);
        return std::optional<PPTXError>(error);
    };
    auto opened = PPTXDocument::open(filePath);
    if (!opened) {
        return fail(opened.error());
    }
    document_ = *opened;
    auto listed = document_->getSlides();
    if (!listed) {
        return fail(listed.error());
    }
    slides_.clear();
    for (std::size_t p = 1; p <= listed->size(); ++p) {
        auto slide = document_->getSlide(static_cast<std::int64_t>(p));
        if (!slide) {
            return fail(slide.error());
        }
        if (*slide) {
            slides_.push_back(std::move(**slide));
        }
    }
    setSlideCount(static_cast<std::int64_t>(slides_.size()));
    auto metadata = document_->getMetadata();
    if (!metadata) {
        return fail(metadata.error());
    }
    setMetadata(std::move(*metadata));
    if (slideCount_ > 0) {
        setCurrentSlideIndex(1);
        if (auto listener = delegate.lock()) {
            listener->didLoadPresentation(*this, slideCount_);
        }
    }
    setLoading(false);
    return std::nullopt;
}

std::optional<Slide> PPTXManager::currentSlide() const { return slide(currentSlideIndex_); }

double PPTXManager::progress() const {
    if (slideCount_ < 1) {
        return 0;
    }
    return static_cast<double>(currentSlideIndex_) / static_cast<double>(slideCount_);
}

bool PPTXManager::goToSlide(std::int64_t number) {
    if (number < 1 || number > slideCount_) {
        return false;
    }
    const std::int64_t previous = currentSlideIndex_;
    setCurrentSlideIndex(number);
    if (auto listener = delegate.lock()) {
        listener->didChangeSlide(*this, previous, number);
    }
    return true;
}

bool PPTXManager::goToNext() { return currentSlideIndex_ < slideCount_ && goToSlide(currentSlideIndex_ + 1); }
bool PPTXManager::goToPrevious() { return currentSlideIndex_ >= 2 && goToSlide(currentSlideIndex_ - 1); }
bool PPTXManager::goToFirst() { return slideCount_ >= 1 && goToSlide(1); }
bool PPTXManager::goToLast() { return slideCount_ >= 1 && goToSlide(slideCount_); }

bool PPTXManager::goToSlide(const QString& slideId) {
    for (std::size_t i = 0; i < slides_.size(); ++i) {
        if (slides_[i].id == slideId) {
            return goToSlide(static_cast<std::int64_t>(i) + 1);
        }
    }
    return false;
}

bool PPTXManager::execute(const NavigationCommand& command) {
    switch (command.kind) {
    case NavigationCommand::Kind::goTo:
        return goToSlide(command.slide);
    case NavigationCommand::Kind::next:
        return goToNext();
    case NavigationCommand::Kind::previous:
        return goToPrevious();
    case NavigationCommand::Kind::first:
        return goToFirst();
    case NavigationCommand::Kind::last:
        return goToSlide(slideCount_);
    }
    return false;
}

std::optional<Slide> PPTXManager::slide(std::int64_t number) const {
    if (number < 1 || number > static_cast<std::int64_t>(slides_.size())) {
        return std::nullopt;
    }
    return slides_[static_cast<std::size_t>(number - 1)];
}

std::optional<Slide> PPTXManager::slide(const QString& slideId) const {
    for (const auto& candidate : slides_) {
        if (candidate.id == slideId) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<Slide> PPTXManager::searchSlides(const QString& query) const {
    const QString needle = query.toLower();
    std::vector<Slide> found;
    for (const auto& candidate : slides_) {
        bool match = candidate.title && candidate.title->toLower().contains(needle);
        for (qsizetype i = 0; !match && i < candidate.textContent.size(); ++i) {
            match = candidate.textContent[i].toLower().contains(needle);
        }
        if (match) {
            found.push_back(candidate);
        }
    }
    return found;
}

std::unique_ptr<PPTXSlideView> PPTXManager::createSlideView(const QRect& frame) const {
    return createSlideView(currentSlideIndex_, frame);
}

std::unique_ptr<PPTXSlideView> PPTXManager::createSlideView(std::int64_t number, const QRect& frame) const {
    auto chosen = slide(number);
    if (!chosen) {
        return nullptr;
    }
    return std::make_unique<PPTXSlideView>(*chosen, frame);
}

} // namespace sorrelin
