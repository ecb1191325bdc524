/*
 * Translates caption lines in the background with an engine that is itself opened in the
 * background. Lines that come before the engine is ready, or while another is being translated,
 * overwrite a single waiting slot, which is emptied once the engine opens and after each
 * translation. Queued jobs hold weak references, so a translator must be owned by a shared
 * pointer, and dropping it ends its work without blocking.
 */
#include "KorvessaCore/Captions/CaptionTranslator.hpp"

#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"

namespace korvessa {

namespace {

// One queue serves all translators. It is never deleted, so jobs still running at process exit do
// not meet a destroyed queue.
DispatchQueue& translationQueue() {
    static DispatchQueue* queue = new DispatchQueue("captions.translation", QoS::userInitiated);
    return *queue;
}

std::optional<CaptionTranslator::Engine> apertiumEngine(const std::string& from, const std::string& to) {
    std::shared_ptr<ApertiumPair> pair = ApertiumPair::open(from, to);
    if (!pair) return std::nullopt;
    return CaptionTranslator::Engine([pair](const std::string& line) { return pair->translate(line); });
}

} // namespace

CaptionTranslator::CaptionTranslator(std::string from, std::string to, Deliver deliver, EngineMaker engines)
    : from_(std::move(from)), to_(std::move(to)), deliver_(std::move(deliver)),
      engines_(engines ? std::move(engines) : EngineMaker(apertiumEngine)) {}

std::shared_ptr<CaptionTranslator> CaptionTranslator::make(std::string from, std::string to, Deliver deliver,
                                                           EngineMaker engines) {
    return std::make_shared<CaptionTranslator>(std::move(from), std::move(to), std::move(deliver), std::move(engines));
}

void CaptionTranslator::prepare() {
    std::weak_ptr<CaptionTranslator> weak = weak_from_this();
    translationQueue().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<Engine> engine = self->engines_(self->from_, self->to_);
        if (!engine) {
            bool offer = false;
            {
                // The offer is claimed under the lock but made after its release. When the
                // download is over, prepare runs again; offered_ is set by then, so a second
                // failure falls through to the problem message.
                std::lock_guard lock(self->mutex_);
                offer = self->offerPack && !self->offered_;
                self->offered_ = self->offered_ || offer;
            }
            if (offer) {
                self->offerPack([weak] {
                    if (auto again = weak.lock()) again->prepare();
                });
                return;
            }
            if (self->onProblem) self->onProblem(L10n::t("captions.translate.unsupported"));
            return;
        }
        std::optional<std::string> waiting;
        {
            std::lock_guard lock(self->mutex_);
            self->engine_ = std::move(engine);
            self->ready_ = true;
            waiting.swap(self->waiting_);
        }
        // submit takes the same non-recursive mutex, so this call must stay outside the locked
        // block.
        if (waiting) self->submit(*waiting);
    });
}

void CaptionTranslator::submit(const std::string& line) {
    std::unique_lock lock(mutex_);
    // If A is in flight and B and then C arrive, C replaces B and is translated next. Testing and
    // setting busy_ under one lock keeps two threads from both starting a job.
    if (!ready_ || busy_ || !engine_) {
        waiting_ = line;
        return;
    }
    busy_ = true;
    // The job gets its own copy of the engine, so the slow call needs neither the lock nor a
    // living translator.
    Engine engine = *engine_;
    lock.unlock();
    std::weak_ptr<CaptionTranslator> weak = weak_from_this();
    translationQueue().async([weak, engine, line] {
        std::optional<std::string> result = engine(line);
        auto self = weak.lock();
        if (!self) return;
        // Delivery comes before busy_ is cleared, so results arrive one at a time and in order. A
        // failed translation delivers nothing but still frees the slot.
        if (result && self->deliver_) self->deliver_(line, *result);
        std::optional<std::string> waiting;
        {
            std::lock_guard lock(self->mutex_);
            self->busy_ = false;
            waiting.swap(self->waiting_);
        }
        // A waiting line equal to the one just handled would only repeat the work.
        if (waiting && *waiting != line) self->submit(*waiting);
    });
}

} // namespace korvessa
