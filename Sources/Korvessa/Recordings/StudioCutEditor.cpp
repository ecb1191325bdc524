#include "Korvessa/Recordings/StudioCutEditor.hpp"

#include "Korvessa/Recordings/MoviePlayer.hpp"
#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/CutStudioView.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "KorvessaCut/MediaCutPlayer.hpp"

#include <QPointer>

namespace korvessa {

namespace {

class StudioCutEditor final : public CutEditor {
public:
    StudioCutEditor(MoviePlayer& player, std::function<void(const std::string&)> reveal)
        : cutPlayer_(player.mediaPlayer()), model_(&cutPlayer_) {
        model_.reveal = [reveal = std::move(reveal)](const QString& path) {
            if (reveal) reveal(path.toStdString());
        };
        auto* view = new CutStudioView(model_);
        view_ = view;
        // The window's player decodes; its pictures show in the editor's viewer.
        QObject::connect(&player, &MoviePlayer::frameChanged, view, [view, &player] { view->setFrame(player.frame()); });
    }

    QWidget* view() override { return view_; }

    void load(const std::filesystem::path& movie) override {
        const QString path = QString::fromStdString(movie.string());
        if (MediaFormats::accepts(path)) model_.load(path);
    }

    std::optional<std::filesystem::path> videoURL() const override {
        if (!model_.videoURL()) return std::nullopt;
        return std::filesystem::path(model_.videoURL()->toStdString());
    }

    bool isPlaying() const override { return model_.isPlaying(); }
    void togglePlay() override { model_.togglePlay(); }
    double currentTime() const override { return model_.currentTime(); }
    void pause() override { model_.pause(); }

private:
    MediaCutPlayer cutPlayer_;
    EditorViewModel model_;
    QPointer<QWidget> view_;
};

} // namespace

void removeCutEditorLeftovers(const std::vector<std::filesystem::path>& folders) {
    EditorViewModel::removeLeftovers(folders);
}

std::unique_ptr<CutEditor> makeStudioCutEditor(MoviePlayer& player, std::function<void(const std::string&)> reveal) {
    return std::make_unique<StudioCutEditor>(player, std::move(reveal));
}

} // namespace korvessa
