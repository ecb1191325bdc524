#pragma once
// The one error of the package reader, the XML readers and the slide view; callers show its
// description text.

#include "Sorrelin/Core/XmlEventReader.hpp"

#include <QString>

#include <cstdint>
#include <optional>

namespace sorrelin {

class PPTXError {
public:
    enum class Kind {
        missingRequiredFile,
        invalidXML,
        fileNotFound,
        invalidPPTXFile,
        corruptedArchive,
        slideNotFound,
        documentNotSet,
        // A part whose size passes the reader's limits (oversized or a ZIP bomb).
        partTooLarge,
        // Past the bounds of DeckLimits: more slides, more text or shapes in one slide, more
        // slide bytes, or deeper nesting than the reader takes.
        tooManySlides,
        tooMuchText,
        deckTooLarge,
        tooManyShapes,
        nestedTooDeep,
    };

    static PPTXError missingRequiredFile(QString path) { return {Kind::missingRequiredFile, std::move(path)}; }
    static PPTXError invalidXML(QString what) { return {Kind::invalidXML, std::move(what)}; }
    // The part's name, then ": " and the XML reader's description; nesting past the bound is
    // nestedTooDeep.
    static PPTXError invalidXML(const char* part, const XmlFault& fault);
    static PPTXError fileNotFound() { return {Kind::fileNotFound, {}}; }
    static PPTXError invalidPPTXFile() { return {Kind::invalidPPTXFile, {}}; }
    static PPTXError corruptedArchive() { return {Kind::corruptedArchive, {}}; }
    static PPTXError slideNotFound() { return {Kind::slideNotFound, {}}; }
    static PPTXError documentNotSet() { return {Kind::documentNotSet, {}}; }
    static PPTXError partTooLarge(QString path) { return {Kind::partTooLarge, std::move(path)}; }
    static PPTXError tooManySlides(std::int64_t count) { return {Kind::tooManySlides, QString::number(count)}; }
    static PPTXError tooMuchText(QString part) { return {Kind::tooMuchText, std::move(part)}; }
    static PPTXError deckTooLarge(std::uint64_t bytes) { return {Kind::deckTooLarge, QString::number(bytes)}; }
    static PPTXError tooManyShapes(QString part) { return {Kind::tooManyShapes, std::move(part)}; }
    static PPTXError nestedTooDeep(QString part) { return {Kind::nestedTooDeep, std::move(part)}; }

    Kind kind() const { return kind_; }
    // The path or part name the case carries (empty for the cases without one).
    const QString& payload() const { return payload_; }
    QString description() const;

    bool operator==(const PPTXError&) const = default;

private:
    PPTXError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    QString payload_;
};

} // namespace sorrelin
