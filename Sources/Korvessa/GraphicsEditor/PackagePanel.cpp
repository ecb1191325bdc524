/*
 * Turns each control of the section into one edit of the package of the scene named by setID, and
 * turns the stored package back into control states. Most actions go through change, which
 * announces the edit, writes to the store, reports it and calls refresh; volume slides take a
 * shorter path without the refresh. While refresh fills the controls it holds loading_, so that
 * their reports are not taken for edits. It rebuilds the menus only when signature_ shows that
 * their content may differ. Nothing here watches setID, soundboard or questions, so a refresh has
 * to follow any change to them.
 */
#include "Korvessa/GraphicsEditor/PackagePanel.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {
namespace {
QString text(const std::string& key) { return QString::fromStdString(L10n::t(key)); }

// A package starts at five seconds rather than at 0, which the panel shows as the automatic
// length; dropVideo falls back to the same figure.
ShowPackage freshPackage() {
    ShowPackage p;
    p.duration = 5;
    return p;
}

// Sliders count whole thousandths: position 735 reads as 0.735, and the range set in the
// constructor keeps the result within 0 to 1.
double slider(const QSlider* s) { return s->value() / 1000.0; }
} // namespace

PackagePanel::PackagePanel(ShowGraphicsStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("packagePanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    heading = new QLabel(this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    enable = new QCheckBox(this);
    details = new QWidget(this);
    column->addWidget(heading);
    column->addWidget(enable);
    column->addWidget(details);
    auto* inner = new QVBoxLayout(details);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    const auto row = [&](std::initializer_list<QWidget*> members) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        for (QWidget* w : members) line->addWidget(w);
        // The stretch takes the spare width, so the controls of a row stay together at its start.
        line->addStretch(1);
        inner->addLayout(line);
    };
    role = new QComboBox(details);
    videoName = new QLabel(details);
    videoName->setTextFormat(Qt::PlainText);
    chooseVideo = new QPushButton(details);
    removeVideo = new QPushButton(details);
    videoVolumeLabel = new QLabel(details);
    videoVolume = new QSlider(Qt::Horizontal, details);
    durationLabel = new QLabel(details);
    duration = new QLineEdit(details);
    duration->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    duration->setFixedWidth(64);
    videoLength = new QPushButton(details);
    soundLabel = new QLabel(details);
    sound = new QComboBox(details);
    soundVolumeLabel = new QLabel(details);
    soundVolume = new QSlider(Qt::Horizontal, details);
    afterLabel = new QLabel(details);
    after = new QComboBox(details);
    for (QComboBox* popup : {role, sound, after}) popup->setMinimumWidth(240);
    for (QSlider* s : {videoVolume, soundVolume}) {
        s->setRange(0, 1000);
        s->setMinimumWidth(80);
    }
    for (QLabel* l : {soundLabel, afterLabel}) l->setEnabled(false);
    inner->addWidget(role);
    row({videoName, chooseVideo, removeVideo});
    row({videoVolumeLabel, videoVolume});
    row({durationLabel, duration, videoLength});
    inner->addWidget(soundLabel);
    inner->addWidget(sound);
    row({soundVolumeLabel, soundVolume});
    inner->addWidget(afterLabel);
    inner->addWidget(after);

    connect(enable, &QCheckBox::toggled, this, [this](bool on) { toggled(on); });
    // Qt sends activated only for a choice made by the user, so refresh can set the rows of the
    // three popups without setting off an edit.
    connect(role, &QComboBox::activated, this, [this](int i) { roleChanged(i); });
    connect(chooseVideo, &QPushButton::clicked, this, [this] { pickVideo(); });
    connect(removeVideo, &QPushButton::clicked, this, [this] { dropVideo(); });
    connect(videoLength, &QPushButton::clicked, this, [this] { useVideoLength(); });
    connect(duration, &QLineEdit::editingFinished, this, [this] { durationChanged(); });
    // Unlike activated, valueChanged also fires when refresh moves a slider; loading_ is what
    // keeps volumeChanged from writing then.
    connect(videoVolume, &QSlider::valueChanged, this, [this] { volumeChanged(); });
    connect(soundVolume, &QSlider::valueChanged, this, [this] { volumeChanged(); });
    connect(sound, &QComboBox::activated, this, [this](int i) { soundChanged(i); });
    connect(after, &QComboBox::activated, this, [this](int i) { afterChanged(i); });
    // Comes last because it titles the controls and runs the first refresh, which reads them all.
    // Soundboard and questions are still null at that point, and refresh takes them as empty
    // lists.
    applyLanguage();
}

void PackagePanel::applyLanguage() {
    heading->setText(text("package.panel.heading").toUpper());
    enable->setText(text("package.panel.enable"));
    chooseVideo->setText(text("package.panel.chooseVideo"));
    removeVideo->setText(text("package.panel.removeVideo"));
    videoVolumeLabel->setText(text("package.panel.videoVolume"));
    durationLabel->setText(text("package.panel.duration"));
    duration->setPlaceholderText(text("package.panel.durationAuto"));
    videoLength->setText(text("package.panel.videoLength"));
    soundLabel->setText(text("package.panel.sound"));
    soundVolumeLabel->setText(text("package.panel.soundVolume"));
    afterLabel->setText(text("scenes.package.after"));
    // The signature holds ids, titles and stored values but no translated words, so it cannot
    // notice a change of language. Emptied, it makes refresh rebuild the menus if the scene has a
    // package.
    signature_.clear();
    refresh();
}

// The row order is relied on elsewhere: refresh and roleChanged take role row 1 as closing, and
// refresh and soundChanged take sound row 0 as none and row i + 1 as pad i. The rows of the last
// menu carry their meaning as a pair of end and scene id instead.
void PackagePanel::rebuildMenus(const std::vector<std::pair<std::string, std::string>>& list) {
    const QSignalBlocker a(role), b(sound), c(after);
    role->clear();
    role->addItem(text("scenes.package.role.opening"));
    role->addItem(text("scenes.package.role.closing"));
    sound->clear();
    sound->addItem(text("graphics.transition.sound.none"));
    if (soundboard)
        for (const SoundPad& pad : soundboard->pads()) sound->addItem(QString::fromStdString(pad.title));
    // This row sits one past the last pad, which is how soundChanged recognises it.
    sound->addItem(text("graphics.transition.sound.add"));
    after->clear();
    after->addItem(text("scenes.package.next"), QStringList {"next", ""});
    // The edited scene is left out, so the menu offers no jump from a package to itself.
    for (const auto& [id, title] : list)
        if (id != setID) after->addItem(QString::fromStdString(L10n::t("package.panel.goTo", title)), QStringList {"next", QString::fromStdString(id)});
    // The separator carries no pair, so the search in refresh and the check in afterChanged both
    // pass over it.
    after->insertSeparator(after->count());
    after->addItem(text("scenes.package.hold"), QStringList {"hold", ""});
}

void PackagePanel::refresh() {
    const std::optional<ShowPackage> package = store_.graphics(setID).package;
    const std::vector<SoundPad> pads = soundboard ? soundboard->pads() : std::vector<SoundPad> {};
    const auto list = questions ? questions->sceneTitles() : std::vector<std::pair<std::string, std::string>> {};
    // Volumes and duration are kept out of the key because no menu row depends on them; sliding or
    // typing a length leaves the menus standing.
    std::string key = setID + "|";
    if (package)
        key += std::string(rawValue(package->role)) + package->assetID + package->soundPadID + std::string(rawValue(package->end)) + package->nextSetID;
    else key += "-";
    key += "|";
    for (const SoundPad& pad : pads) key += pad.id;
    key += "|";
    for (const SoundPad& pad : pads) key += pad.title;
    key += "|";
    for (const auto& [id, title] : list) key += id + title;
    loading_ = true;
    {
        // The checkbox reports toggled for setChecked as well, so it is silenced while it takes
        // the stored state.
        const QSignalBlocker quiet(enable);
        enable->setChecked(package.has_value());
    }
    details->setVisible(package.has_value());
    if (!package) {
        // A scene without a package has "-" in its key where a package puts its values, so the
        // menus, skipped here, are built as soon as there is one.
        signature_ = key;
        loading_ = false;
        return;
    }
    if (key != signature_) {
        signature_ = key;
        rebuildMenus(list);
    }
    role->setCurrentIndex(package->role == ShowPackageRole::closing ? 1 : 0);
    const bool video = !package->assetID.empty();
    videoName->setText(text(video ? "package.panel.videoSet" : "package.panel.videoNone"));
    for (QWidget* w : {static_cast<QWidget*>(removeVideo), static_cast<QWidget*>(videoLength), static_cast<QWidget*>(videoVolume)})
        w->setEnabled(video);
    // A slider being dragged keeps its place.
    if (std::abs(slider(videoVolume) - package->volume) > 0.001) videoVolume->setValue(static_cast<int>(std::lround(package->volume * 1000)));
    // A stored 0.7314 belongs to step 731, only 0.0004 away, and moves nothing; a stored 0.75
    // against that step moves the slider to 750.
    if (std::abs(slider(soundVolume) - package->soundVolume) > 0.001)
        soundVolume->setValue(static_cast<int>(std::lround(package->soundVolume * 1000)));
    soundVolume->setEnabled(!package->soundPadID.empty());
    // Text being typed is not overwritten. Otherwise 7.26 shows as 7.3, 12 as 12 without decimals,
    // and 0 as an empty field with the placeholder for the automatic length.
    if (!duration->hasFocus())
        duration->setText(package->duration > 0 ? QString::asprintf("%g", std::round(package->duration * 10) / 10) : QString());
    // Row 0 also stands for a stored pad that the board no longer has; the stored id is left as it
    // is.
    int chosen = 0;
    for (std::size_t i = 0; i < pads.size(); ++i)
        if (!package->soundPadID.empty() && pads[i].id == package->soundPadID) {
            chosen = static_cast<int>(i) + 1;
            break;
        }
    sound->setCurrentIndex(chosen);
    // Hold is matched with an empty id, as its row carries none, whatever nextSetID says. A stored
    // scene that is not in the menu falls back to row 0, the plain next scene, without a write.
    int match = 0;
    for (int i = 0; i < after->count(); ++i) {
        const QStringList pair = after->itemData(i).toStringList();
        if (pair.size() == 2 && pair[0].toStdString() == rawValue(package->end) &&
            pair[1].toStdString() == (package->end == ShowPackageEnd::hold ? std::string() : package->nextSetID)) {
            match = i;
            break;
        }
    }
    after->setCurrentIndex(match);
    loading_ = false;
}

// The announcement has to come before the write and the report after it. The closing refresh shows
// the value as stored, which may differ from what the control held. A scene without a package gets
// no edit, as the callback is then skipped.
void PackagePanel::change(const std::function<void(ShowPackage&)>& edit) {
    if (loading_) return;
    onWillChange();
    store_.update(setID, true, true, [&](ShowSetGraphics& set) {
        if (set.package) edit(*set.package);
    });
    onEdited();
    refresh();
}

void PackagePanel::toggled(bool on) {
    if (loading_) return;
    onWillChange();
    store_.update(setID, true, true, [&](ShowSetGraphics& set) {
        // Switching off drops the package with all its settings, so switching on again begins with
        // a fresh one. An existing package is never replaced here.
        if (!on) set.package.reset();
        else if (!set.package) set.package = freshPackage();
    });
    onEdited();
    refresh();
}

void PackagePanel::roleChanged(int index) {
    if (loading_) return;
    const ShowPackageRole chosen = index == 1 ? ShowPackageRole::closing : ShowPackageRole::opening;
    change([&](ShowPackage& p) { p.role = chosen; });
    // Without questions there is no list of the other scenes, and only the edited one changes.
    if (chosen == ShowPackageRole::closing || !questions) return;
    // One opening package in the show: the others become closing ones.
    for (const auto& [id, title] : questions->sceneTitles()) {
        // With opening packages in A and B and a closing one in D, choosing opening in C rewrites
        // A and B and leaves D alone.
        if (id == setID || !store_.hasGraphics(id)) continue;
        const auto other = store_.graphics(id).package;
        if (!other || other->role != ShowPackageRole::opening) continue;
        store_.update(id, true, true, [](ShowSetGraphics& set) {
            if (set.package) set.package->role = ShowPackageRole::closing;
        });
    }
}

void PackagePanel::pickVideo() {
    if (loading_ || !questions) return;
    const auto file = questions->pickFile(true);
    // A cancelled dialog or a failed import ends before change, so nothing is announced and the
    // package keeps its video.
    if (!file) return;
    const auto asset = store_.importFile(*file);
    if (!asset) return;
    // A length that cannot be had becomes 0, the automatic length, rather than keeping the length
    // of the earlier video.
    const double length = store_.packageDuration(*asset).value_or(0);
    change([&](ShowPackage& p) {
        p.assetID = *asset;
        p.duration = length;
    });
}

void PackagePanel::dropVideo() {
    change([](ShowPackage& p) {
        p.assetID.clear();
        // Without a video or a pad an automatic length has nothing to follow, so 0 becomes 5. A
        // longer length such as 12 stays, and with a pad the length is not touched.
        if (p.duration <= 5 && p.soundPadID.empty()) p.duration = 5;
    });
}

void PackagePanel::useVideoLength() {
    const auto package = store_.graphics(setID).package;
    if (!package || package->assetID.empty()) return;
    const double length = store_.packageDuration(package->assetID).value_or(0);
    change([&](ShowPackage& p) { p.duration = length; });
}

// " 2,5 " gives 2.5 and 7200 gives 3600. "1,234.5" ends up with two points, cannot be read and
// gives 0, as do an empty field, a negative number and infinity.
double PackagePanel::typedLength(const QString& typed) {
    bool ok = false;
    const double value = QString(typed).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return 0;
    return std::min(value, 3600.0);
}

void PackagePanel::durationChanged() {
    const double length = typedLength(duration->text());
    // Losing the focus can send editingFinished again, which would run this a second time. The
    // focus has to go all the same, because refresh leaves a focused field alone and could not
    // show the tidied number.
    const QSignalBlocker quiet(duration);
    duration->clearFocus();
    change([&](ShowPackage& p) { p.duration = length; });
}

void PackagePanel::volumeChanged() {
    if (loading_) return;
    const double video = slider(videoVolume), pad = slider(soundVolume);
    onWillChange();
    // Goes around change to skip the refresh during a drag, and passes false as the last flag
    // where change passes true. Both volumes are written whichever slider moved.
    store_.update(setID, true, false, [&](ShowSetGraphics& set) {
        if (!set.package) return;
        set.package->volume = video;
        set.package->soundVolume = pad;
    });
    // On air the package's loudness follows the slider at once.
    if (store_.packageSetID() == setID) store_.loop().setVolume(static_cast<float>(video));
    onEdited();
}

// Whatever keeps the length from being read (no board, an unknown id, a failed probe, a length not
// above 0) gives 5. A sound of 7.26 seconds gives 7.3 and one of 0.34 gives 1.
double PackagePanel::padSeconds(const Soundboard* board, const std::string& padID) {
    if (!board) return 5;
    const auto pads = board->pads();
    const auto pad = std::find_if(pads.begin(), pads.end(), [&](const SoundPad& p) { return p.id == padID; });
    if (pad == pads.end()) return 5;
    const auto facts = probeMovie((board->folder() / pad->file).string());
    if (!facts || !(facts->duration > 0)) return 5;
    return std::max(1.0, std::round(facts->duration * 10) / 10);
}

void PackagePanel::soundChanged(int index) {
    if (loading_) return;
    const std::vector<SoundPad> pads = soundboard ? soundboard->pads() : std::vector<SoundPad> {};
    std::string padID;
    // With three pads, rows 1 to 3 pick a pad, row 4 asks for a file to add, and row 0 leaves
    // padID empty, which removes the sound.
    if (index > static_cast<int>(pads.size())) {
        const auto file = questions ? questions->pickFile(false) : std::nullopt;
        const std::vector<SoundPad> added = file && soundboard ? soundboard->add({*file}) : std::vector<SoundPad> {};
        if (added.empty()) {
            // The popup still stands on the add row although nothing was added; the refresh puts
            // it back on the stored sound.
            signature_.clear();
            refresh();
            return;
        }
        padID = added.front().id;
    } else if (index >= 1) {
        padID = pads[static_cast<std::size_t>(index - 1)].id;
    }
    const double padLength = padID.empty() ? 0 : padSeconds(soundboard, padID);
    change([&](ShowPackage& p) {
        p.soundPadID = padID;
        // The pad sets the length only where there is neither a video nor a length: 0 becomes 7.3
        // with a pad of 7.3 seconds, while a typed 12 stays.
        if (p.assetID.empty() && p.duration <= 0) p.duration = padLength;
    });
}

void PackagePanel::afterChanged(int index) {
    const QStringList pair = after->itemData(index).toStringList();
    // A row without a proper pair is ignored, so the cast to an end below only ever sees next or
    // hold.
    if (pair.size() != 2 || (pair[0] != QLatin1String("next") && pair[0] != QLatin1String("hold"))) return;
    const ShowPackageEnd end = pair[0] == QLatin1String("next") ? ShowPackageEnd::next : ShowPackageEnd::hold;
    const std::string next = pair[1].toStdString();
    change([&](ShowPackage& p) {
        p.end = end;
        p.nextSetID = next;
    });
}

} // namespace korvessa::graphicseditor
