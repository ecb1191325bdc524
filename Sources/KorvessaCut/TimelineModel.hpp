#pragma once
// What the timeline reads of the editor model and the operations its pointer gesture calls.
// The editor model implements it; the timeline holds no editing logic of its own. Main thread.

#include "KorvessaCut/CutRange.hpp"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace korvessa {

class TimelineModel {
public:
    virtual ~TimelineModel() = default;

    virtual double duration() const = 0;   // seconds of the open media, 0 when none
    virtual double frameRate() const = 0;  // frames per second
    virtual double currentTime() const = 0;
    virtual const std::vector<double>& keyframeTimes() const = 0;  // ascending seconds
    virtual const std::vector<CutRange>& cuts() const = 0;
    virtual std::optional<double> selectStart() const = 0;
    virtual std::optional<double> selectEnd() const = 0;
    virtual std::optional<QUuid> selectedCutID() const = 0;
    virtual std::optional<CutEditEdge> editingEdge() const = 0;
    // The open file's name without extension while it is an imported preview, else none.
    virtual std::optional<QString> previewingFileName() const = 0;
    virtual bool hasClips() const = 0;  // a video is open

    virtual double snapToFrame(double seconds) const = 0;
    virtual void scrubPreview(double seconds) = 0;
    virtual void selectTimelineEdge(CutEditEdge edge, bool toggleIfSame) = 0;
    virtual void scrubEditingEdge(double seconds, bool finalize) = 0;
    virtual void updateSelection(double start, double end) = 0;
    virtual void jumpToCut(const CutRange& cut) = 0;
    virtual void stopEditingCut() = 0;
    virtual void seekPlayhead(double seconds, bool snapToKeyframe, std::optional<QString> status) = 0;
};

} // namespace korvessa
