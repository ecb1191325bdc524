#pragma once
// What the transport controls read of the editor model and the operations they call. The
// editor model implements it. Main thread.

#include "KorvessaCut/CutRange.hpp"

#include <QString>

#include <optional>

namespace korvessa {

class TransportModel {
public:
    virtual ~TransportModel() = default;

    virtual bool hasClips() const = 0;  // a video is open
    virtual bool isPlaying() const = 0;
    virtual double currentTime() const = 0;
    virtual double duration() const = 0;
    virtual std::optional<double> selectStart() const = 0;
    virtual std::optional<double> selectEnd() const = 0;
    virtual std::optional<CutEditEdge> editingEdge() const = 0;
    virtual bool canAddFromSelection() const = 0;
    virtual QString statusMessage() const = 0;

    virtual void relocate(double seconds, const QString& label) = 0;
    virtual void stepSeconds(double seconds) = 0;
    virtual void stepFrames(int frames) = 0;
    virtual void togglePlay() = 0;
    virtual void goToEnd() = 0;
    virtual void setSelectionMarkIn() = 0;
    virtual void setSelectionMarkOut() = 0;
    virtual void setStart(double seconds) = 0;
    virtual void setEnd(double seconds) = 0;
    virtual void addCutFromSelection() = 0;
    // Both marks to none in one step.
    virtual void clearSelection() = 0;
};

} // namespace korvessa
