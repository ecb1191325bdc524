#pragma once
// The DICOM viewer's series player as the media engine's series: installs the process's
// `MediaSeriesSupport` (study items, the reader's signature test, opening a series) and wraps
// each opened `DicomPlayer`. Main thread, except opening (a background queue).

#include "Korvessa/Dicom/DicomPlayer.hpp"
#include "KorvessaCore/Media/MediaSeries.hpp"

#include <memory>

namespace korvessa {

class MediaDicom final : public MediaSeries {
public:
    explicit MediaDicom(std::shared_ptr<DicomPlayer> player);
    ~MediaDicom() override;

    int frames() const override { return player_->info().frames; }
    double fps() const override { return player_->info().fps; }
    int wantedFrame() const override { return player_->wantedFrame(); }
    void show(int frame) override { player_->seek(frame); }
    void setSpeed(double speed) override { player_->setSpeed(speed); }
    bool timerRunning() const override { return player_->playing(); }
    void play() override { player_->play(); }
    void restartTimer() override { player_->restartTimer(); }
    void pause() override { player_->pause(); }
    void stop() override;
    std::optional<PixelBuffer> latest() const override;
    void setShownPart(const Rect& part) override { player_->setShownPart(QRectF(part.x, part.y, part.width, part.height)); }

    const std::shared_ptr<DicomPlayer>& player() const { return player_; }

    // The player of an engine's series, when it is a DICOM one.
    static std::shared_ptr<DicomPlayer> playerOf(const std::shared_ptr<MediaSeries>& series);
    // The items of a study: description, " · " modality, " · " frames when more than one; and
    // whether a file there could not be read at all.
    static MediaSeriesSupport::Found itemsAt(const std::string& path);
    // Installs the support once, before any media engine exists.
    static void install();

private:
    std::shared_ptr<DicomPlayer> player_;
    Connections playerLinks_;  // the player's frame, state and end reports
};

} // namespace korvessa
