#pragma once
// What the clip list reads of the editor model and the operations its controls call. The
// editor model implements it; the list holds no editing logic of its own. Main thread.

#include "KorvessaCut/CutRange.hpp"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace korvessa {

class ClipListModel {
public:
    virtual ~ClipListModel() = default;

    virtual const std::vector<CutRange>& cuts() const = 0;
    virtual std::optional<QUuid> selectedCutID() const = 0;
    virtual std::optional<CutEditEdge> editingEdge() const = 0;
    virtual bool isExporting() const = 0;
    virtual bool hasVideo() const = 0;  // a video is open
    virtual bool canExport() const = 0;
    virtual double programDuration() const = 0;  // seconds the listed ranges cover

    virtual void jumpToCut(const CutRange& cut) = 0;
    virtual void beginEditCut(const CutRange& cut, CutEditEdge edge, bool toggleIfSame) = 0;
    virtual void setCutEdgeTime(const QUuid& cutID, CutEditEdge edge, double seconds) = 0;
    virtual void removeCut(const QUuid& cutID) = 0;
    virtual void removeAllFiles() = 0;
    virtual void exportExtractParts() = 0;
    virtual void exportKeepRemainder() = 0;
    // Opens the first file the editor accepts; paths are local files.
    virtual void addFiles(const std::vector<QString>& paths) = 0;
    // Releases the edge being edited, with its status line; nothing when none is.
    virtual void releaseEdge() = 0;
};

} // namespace korvessa
