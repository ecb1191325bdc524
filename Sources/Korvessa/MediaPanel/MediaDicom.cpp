#include "Korvessa/MediaPanel/MediaDicom.hpp"

#include "DicomReader/kvdicom.h"
#include "Korvessa/Dicom/DicomPlayer.hpp"
#include "Korvessa/Dicom/DicomStudy.hpp"

#include <cstdint>
#include <vector>

namespace korvessa {

MediaDicom::MediaDicom(std::shared_ptr<DicomPlayer> player) : player_(std::move(player)) {
    playerLinks_ += player_->onFrame.connect([this](const PixelBuffer& frame) {
        if (onFrame) onFrame(frame);
    });
    playerLinks_ += player_->onState.connect([this] {
        if (onState) onState();
    });
    playerLinks_ += player_->onEnd.connect([this] {
        if (onEnd) onEnd();
    });
}

MediaDicom::~MediaDicom() { player_->stop(); }

void MediaDicom::stop() {
    player_->stop();
    onFrame = nullptr;
    onState = nullptr;
    onEnd = nullptr;
}

std::optional<PixelBuffer> MediaDicom::latest() const {
    PixelBuffer buffer = player_->latest();
    if (!buffer) return std::nullopt;
    return buffer;
}

std::shared_ptr<DicomPlayer> MediaDicom::playerOf(const std::shared_ptr<MediaSeries>& series) {
    const auto dicom = std::dynamic_pointer_cast<MediaDicom>(series);
    return dicom ? dicom->player() : nullptr;
}

MediaSeriesSupport::Found MediaDicom::itemsAt(const std::string& path) {
    DicomStudies::forget(path);
    MediaSeriesSupport::Found found;
    const auto study = DicomStudies::study(path, &found.unreadable);
    if (!study) return found;
    auto& items = found.items;
    for (const auto& entry : study->entries()) {
        std::string name = entry.description;
        if (!entry.modality.empty()) name += " \u00b7 " + entry.modality;
        if (entry.frames > 1) name += " \u00b7 " + std::to_string(entry.frames);
        MediaItem item;
        item.url = path;
        item.kind = MediaKind::dicom;
        if (!name.empty()) item.name = name;
        if (!entry.uid.empty()) item.seriesUID = entry.uid;
        items.push_back(std::move(item));
    }
    return found;
}

void MediaDicom::install() {
    auto& support = MediaSeriesSupport::shared();
    support.items = &MediaDicom::itemsAt;
    support.looksLikeDicom = [](const std::string& path) { return kvdicom_looks_like_dicom(path.c_str()) != 0; };
    support.open = [](const MediaItem& item) {
        MediaSeriesSupport::Opened out;
        auto opened = DicomPlayer::open(item.url, item.seriesUID);
        if (opened.player)
            out.series = std::make_shared<MediaDicom>(std::move(opened.player));
        else
            out.failure = opened.error ? opened.error->text() : std::string();
        return out;
    };
    support.readable = [](const MediaItem& item) {
        const auto study = DicomStudies::study(item.url);
        if (!study) return false;
        const auto opened = DicomSeries::open(*study, study->index(item.seriesUID));
        if (!opened) return false;
        const auto& series = *opened;
        const auto& info = series->info();
        std::vector<std::uint8_t> frame(info.frameBytes());
        return !frame.empty() && series->readFrame(DicomPlayer::initialFrame(info), frame.data(), frame.size()) == frame.size();
    };
}

} // namespace korvessa
