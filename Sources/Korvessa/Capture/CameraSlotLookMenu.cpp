// The look button of a camera slot pane and its quick menu of the slot's look.
#include "Korvessa/Capture/CameraSlotPane.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/Capture/CameraLookService.hpp"
#include "Korvessa/Capture/CaptureSymbols.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QFileDialog>
#include <QPixmap>

#include <filesystem>

namespace korvessa {
namespace {

QString localized(const char* key) { return QString::fromStdString(L10n::t(key)); }

const SlotLook& defaultLook() {
    static const SlotLook look;
    return look;
}

QAction* addItem(QMenu& menu, const QString& title, const QString& data, bool checked, bool enabled,
                 std::function<void()> action) {
    QAction* item = menu.addAction(title);
    item->setData(data);
    item->setCheckable(checked);
    item->setChecked(checked);
    item->setEnabled(enabled);
    QObject::connect(item, &QAction::triggered, &menu, std::move(action));
    return item;
}

} // namespace

void CameraSlotPane::refreshFilterButton() {
    auto* looks = CameraLookService::installed();
    filterLit_ = looks && looks->look(slotID_).hasActiveFilter;
    filterButton_->setIcon(CaptureSymbols::icon("sparkles", 12, filterLit_ ? QColor(255, 204, 0) : QColor(Qt::white)));
}

QMenu* CameraSlotPane::buildFilterMenu() {
    auto* looks = CameraLookService::installed();
    const SlotLook look = looks ? looks->look(slotID_) : defaultLook();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CameraSlotPane> self(this);
    auto guarded = [self](void (CameraSlotPane::*method)(const QString&), QString value) {
        return [self, method, value] {
            if (self) (self->*method)(value);
        };
    };

    QAction* header = menu->addAction(localized("look.quick"));
    header->setEnabled(false);
    const std::pair<const char*, double> strengths[] = {{"smooth", look.smooth}, {"teeth", look.teeth}, {"eyes", look.eyes}};
    for (const auto& [raw, strength] : strengths)
        addItem(*menu, localized((std::string("look.") + raw).c_str()), raw, strength > 0.01, true,
                guarded(&CameraSlotPane::toggleEffect, raw));
    menu->addSeparator();
    const std::pair<const char*, bool> automatic[] = {{"autoLight", look.autoLight}, {"autoFrame", look.autoFrame}};
    for (const auto& [raw, on] : automatic)
        addItem(*menu, localized((std::string("look.") + raw).c_str()), raw, on, true, guarded(&CameraSlotPane::toggleEffect, raw));

    QMenu* backdrops = menu->addMenu(localized("look.backdrop"));
    for (const char* raw : {"keep", "blur", "remove", "chroma"})
        addItem(*backdrops, localized((std::string("look.backdrop.") + raw).c_str()), raw, look.backdrop == raw, true,
                guarded(&CameraSlotPane::pickBackdrop, raw));

    QMenu* portrait = menu->addMenu(localized("look.portrait"));
    addItem(*portrait, localized("look.portrait.off"), {}, !look.portraitEnabled || look.portraitPath.empty(), true, [self] {
        if (self) self->portraitOff();
    });
    portrait->addSeparator();
    const auto presets = looks ? looks->presetPortraits() : std::vector<PortraitEntry> {};
    const auto users = looks ? looks->userPortraits() : std::vector<PortraitEntry> {};
    bool pathInCatalog = false;
    auto addPortrait = [&](const PortraitEntry& entry, bool requireFile) {
        const bool chosen = look.portraitEnabled && look.portraitPath == entry.path;
        pathInCatalog = pathInCatalog || look.portraitPath == entry.path;
        std::error_code ec;
        const bool exists = std::filesystem::exists(entry.path, ec);
        QAction* item = addItem(*portrait, QString::fromStdString(entry.title), QString::fromStdString(entry.identifier),
                                chosen, !requireFile || exists,
                                guarded(&CameraSlotPane::pickPortraitPreset, QString::fromStdString(entry.identifier)));
        if (auto thumbnail = looks->thumbnail(entry.path, 28)) item->setIcon(QIcon(QPixmap::fromImage(*thumbnail)));
    };
    for (const auto& entry : presets) addPortrait(entry, true);
    if (!users.empty()) {
        portrait->addSeparator();
        for (const auto& entry : users) addPortrait(entry, false);
    }
    addItem(*portrait, localized("look.portrait.pick"), {}, look.portraitEnabled && !look.portraitPath.empty() && !pathInCatalog,
            true, [self] {
                if (self) self->pickPortraitFile();
            });
    portrait->addSeparator();
    QAction* status = portrait->addAction(localized(looks && looks->portraitModelsReady() ? "settings.portrait.weights.ready"
                                                                                    : "settings.portrait.weights.missing"));
    status->setEnabled(false);

    menu->addSeparator();
    addItem(*menu, localized("look.allOff"), {}, false, look.hasActiveFilter || !look.isNeutral, [self] {
        if (self) self->allFiltersOff();
    });
    menu->addSeparator();
    addItem(*menu, localized("look.more"), {}, false, true, [self] {
        if (self) self->moreFilterSettings();
    });
    return menu;
}

void CameraSlotPane::showFilters() {
    QMenu* menu = buildFilterMenu();
    const QPoint at = filterButton_->mapToGlobal(QPoint(filterButton_->width() - menu->sizeHint().width(),
                                                        filterButton_->height() + 2));
    menu->popup(at);
}

void CameraSlotPane::toggleEffect(const QString& effect) {
    static const QStringList effects {"smooth", "teeth", "eyes", "autoLight", "autoFrame"};
    if (!effects.contains(effect)) return;
    if (auto* looks = CameraLookService::installed()) looks->toggle(effect.toStdString(), slotID_);
}

void CameraSlotPane::pickBackdrop(const QString& backdrop) {
    static const QStringList backdrops {"keep", "blur", "remove", "chroma"};
    if (!backdrops.contains(backdrop)) return;
    if (auto* looks = CameraLookService::installed()) looks->setBackdrop(backdrop.toStdString(), slotID_);
}

void CameraSlotPane::portraitOff() {
    if (auto* looks = CameraLookService::installed()) looks->setPortrait(false, "", looks->look(slotID_).portraitProfile, slotID_);
}

void CameraSlotPane::pickPortraitPreset(const QString& identifier) {
    auto* looks = CameraLookService::installed();
    if (!looks) return;
    auto entries = looks->presetPortraits();
    for (auto& entry : looks->userPortraits()) entries.push_back(entry);
    for (const auto& entry : entries)
        if (entry.identifier == identifier.toStdString()) {
            looks->setPortrait(true, entry.path, looks->portraitProfile(), slotID_);
            return;
        }
}

void CameraSlotPane::pickPortraitFile() {
    auto* looks = CameraLookService::installed();
    if (!looks) return;
    std::optional<QString> chosen;
    if (portraitPicker_) {
        chosen = portraitPicker_->portraitFile();
    } else {
        const QString file = QFileDialog::getOpenFileName(this, localized("look.portrait.pick"), StartFolders::of(StartFolders::Kind::pictures),
                                                          "Images (*.jpg *.jpeg *.png *.webp *.heic *.heif)");
        if (!file.isEmpty()) chosen = file;
    }
    if (!chosen) return;
    const std::string path = chosen->toStdString();
    // When the copy fails the portrait still uses the chosen file where it is.
    const std::string used = looks->importUserPortrait(path).value_or(path);
    looks->setPortrait(true, used, looks->portraitProfile(), slotID_);
}

void CameraSlotPane::allFiltersOff() {
    if (auto* looks = CameraLookService::installed()) looks->reset(slotID_);
}

void CameraSlotPane::moreFilterSettings() {
    auto* looks = CameraLookService::installed();
    if (!looks) return;
    QRect near;
    if (filterButton_->window() && filterButton_->isVisible())
        near = QRect(filterButton_->mapToGlobal(QPoint(0, 0)), filterButton_->size());
    looks->showLookPanel(slotID_, L10n::t("look.quick"), near);
}

} // namespace korvessa
