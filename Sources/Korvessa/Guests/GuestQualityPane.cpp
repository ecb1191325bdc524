/*
 * Builds the cards of the guest quality settings and writes the user's choices straight to
 * UserDefaults. Popup items carry the integer to store, so the handlers read the current item's
 * data and not its text. sections makes the popups and records those a preset can change in
 * bound_, along with a function that reads the current value; presetChosen goes through that list
 * to show what it has just stored. The handlers hang on activated, which Qt emits for a user's
 * choice and not for setCurrentIndex, so refreshing a popup stores nothing.
 */
#include "Korvessa/Guests/GuestQualityPane.hpp"

#include "Korvessa/Guests/GuestMonitor.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QLabel>

#include <charconv>
#include <map>

namespace korvessa {

namespace {

namespace Q = GuestQuality;

QString qualityText(const char* key) { return QString::fromStdString(L10n::t(key)); }

QString number(double value, int decimals) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? QString::fromLatin1(text, static_cast<int>(end - text)) : QString();
}

std::vector<std::pair<int, QString>> edgeItems(bool with1440) {
    std::vector<std::pair<int, QString>> out;
    for (const auto& [edge, label] : Q::edges)
        if (with1440 || edge != 2560) out.emplace_back(edge, edge == 3840 ? QString("4K (2160p)") : QString(label));
    return out;
}

template <std::size_t N>
std::vector<std::pair<int, QString>> labelled(const std::array<int, N>& values, const char* unit) {
    std::vector<std::pair<int, QString>> out;
    for (int v : values) out.emplace_back(v, QString::number(v) + unit);
    return out;
}

std::vector<std::pair<int, QString>> withAuto(std::vector<std::pair<int, QString>> items) {
    // Auto goes first with the value 0, so it is also what menu shows when the stored value
    // matches no item.
    items.insert(items.begin(), {0, qualityText("guest.q.auto")});
    return items;
}

// 125 -> "1.25×", 150 -> "1.5×", 200 -> "2.0×": the shortest form with a digit after the point.
QString burst(int percent) {
    // The length test below stops with one digit left after the point: 200 gives "2.00", which
    // loses one zero, and in "2.0" the point at 1 is no longer below size minus 2.
    QString text = number(percent / 100.0, 2);
    while (text.endsWith('0') && text.indexOf('.') < text.size() - 2) text.chop(1);
    return text + QChar(0x00D7);
}

// A value no item carries leaves the selection as it is.
void choose(QComboBox* popup, int value) {
    const int index = popup->findData(value);
    if (index >= 0) popup->setCurrentIndex(index);
}

QComboBox* styled(QComboBox* popup) {
    popup->setFont(AppChrome::font(12, QFont::Medium));
    popup->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return popup;
}

QWidget* row(const char* key, QComboBox* popup) {
    auto* label = new QLabel(qualityText(key));
    label->setFont(AppChrome::font(13));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label->setMinimumWidth(60);
    return SettingsForm::wrap({label, SettingsForm::spacer(), popup});
}

QWidget* card(const char* title, const char* footer, const std::vector<QWidget*>& rows) {
    return SettingsForm::section(qualityText(title), footer ? SettingsForm::note(qualityText(footer)) : nullptr, rows);
}

} // namespace

GuestQualityPane::GuestQualityPane(QObject* parent) : QObject(parent) {}

// The handler keeps key as a bare pointer, so the text has to outlive the popup, as the constants
// in GuestQuality do. The pane is the connection's context, so once it is destroyed the popups
// store nothing more.
QComboBox* GuestQualityPane::menu(const char* key, const std::vector<std::pair<int, QString>>& items, int current) {
    auto* popup = styled(new QComboBox);
    popup->setObjectName(key);
    for (const auto& [value, label] : items) popup->addItem(label, value);
    // A stored value no item carries leaves the first item showing and the value as it is.
    choose(popup, current);
    if (popup->findData(current) < 0) popup->setCurrentIndex(0);
    // The bitrate has its own handler because a choice there touches two keys and 0 removes the
    // limit. The string_view compares the text, not the pointers.
    if (std::string_view(key) == Q::programKbpsKey)
        connect(popup, &QComboBox::activated, this, [this, popup] { bitrateChanged(popup); });
    else
        connect(popup, &QComboBox::activated, this, [this, popup, key] { store(popup, key); });
    return popup;
}

std::vector<QWidget*> GuestQualityPane::sections() {
    // Forgets the popups of an earlier call, so a preset refreshes those made now.
    bound_.clear();
    const auto valueOf = [](const char* key, int fallback) {
        // Reads the setting anew at each call, so one function serves both the first fill and the
        // refresh after a preset.
        return [key, fallback] { return static_cast<int>(Q::value(key, fallback)); };
    };

    auto* preset = styled(new QComboBox);
    preset->setObjectName(presetName);
    // This heading and the first preset both carry 0, so presetChosen tells them apart by index.
    preset->addItem(qualityText("guest.preset.pick"), 0);
    for (std::size_t i = 0; i < Q::presets.size(); ++i) preset->addItem(qualityText(Q::presets[i].first), static_cast<int>(i));
    connect(preset, &QComboBox::activated, this, [this, preset] { presetChosen(preset); });

    std::vector<std::pair<int, QString>> bitrates {{0, qualityText("guest.q.auto")}};
    // The data is in kilobits, as programKbpsKey holds it: 0.5 becomes 500 with the label "0.5
    // Mbps".
    for (double mbps : Q::bitrateChoices()) bitrates.emplace_back(static_cast<int>(mbps * 1000), number(mbps, 1) + " Mbps");

    struct Bound {
        const char* key;
        std::vector<std::pair<int, QString>> items;
        std::function<int()> current;
    };
    // The bitrate's current value comes from programBitrate, so a limit of 4 stored only under the
    // megabit key still selects 4000, "4.0 Mbps". The encoder mode and the profile show any value
    // but 1 as 0.
    const std::vector<Bound> table {
        {Q::programEdgeKey, edgeItems(true), valueOf(Q::programEdgeKey, Q::programEdgeDefault)},
        {Q::programFPSKey, labelled(Q::programFPSChoices, " fps"), valueOf(Q::programFPSKey, Q::programFPSDefault)},
        {Q::programKbpsKey, bitrates, [] { return static_cast<int>(Q::programBitrate() / 1000); }},
        {Q::programAspectKey, {{0, qualityText("guest.aspect.landscape")}, {1, qualityText("guest.aspect.portrait")}},
         valueOf(Q::programAspectKey, Q::programAspectDefault)},
        {Q::cameraShapeKey,
         {{0, qualityText("guest.shape.held")}, {1, qualityText("guest.shape.landscape")}, {2, qualityText("guest.shape.portrait")}},
         valueOf(Q::cameraShapeKey, Q::cameraShapeDefault)},
        {Q::cameraEdgeKey, withAuto(edgeItems(false)), valueOf(Q::cameraEdgeKey, Q::cameraEdgeDefault)},
        {Q::cameraFPSKey, withAuto(labelled(Q::cameraFPSChoices, " fps")), valueOf(Q::cameraFPSKey, Q::cameraFPSDefault)},
        {Q::keyFrameKey, labelled(Q::keyFrameChoices, " s"), valueOf(Q::keyFrameKey, Q::keyFrameDefault)},
        {Q::constantKey, {{0, qualityText("guest.enc.mode.average")}, {1, qualityText("guest.enc.mode.constant")}},
         [] { return Q::value(Q::constantKey, Q::constantDefault) == 1 ? 1 : 0; }},
        {Q::peakKey, {}, valueOf(Q::peakKey, Q::peakDefault)},
        {Q::priorityKey,
         {{0, qualityText("guest.q.auto")}, {1, qualityText("guest.enc.priority.speed")}, {2, qualityText("guest.enc.priority.quality")}},
         valueOf(Q::priorityKey, Q::priorityDefault)},
        {Q::profileKey, {{0, qualityText("guest.enc.profile.main")}, {1, qualityText("guest.enc.profile.main10")}},
         [] { return Q::value(Q::profileKey, Q::profileDefault) == 1 ? 1 : 0; }},
    };
    // The cards below pick their popups by key, in their own order. A key without a row in the
    // table would give a null popup there.
    std::map<std::string, QComboBox*> popups;
    for (const auto& entry : table) {
        auto items = entry.items;
        // The peak row has no items in the table; they are made here, with the percentage as data.
        if (std::string_view(entry.key) == Q::peakKey)
            for (int p : Q::peakChoices) items.emplace_back(p, burst(p));
        auto* popup = menu(entry.key, items, entry.current());
        bound_.emplace_back(popup, entry.current);
        popups[entry.key] = popup;
    }

    auto* hear = styled(new QComboBox);
    hear->setObjectName(Q::monitorKey);
    hear->addItem(qualityText("guest.hear.on"), 1);
    hear->addItem(qualityText("guest.hear.off"), 0);
    // Chosen by index: item 0 is on and item 1 is off, the reverse of their data. This popup stays
    // out of bound_, as presets leave its key alone.
    hear->setCurrentIndex(Q::monitorEnabled() ? 0 : 1);
    connect(hear, &QComboBox::activated, this, [this, hear] { hearChanged(hear); });

    return {
        card("guest.hear", "guest.hear.note", {row("guest.hear", hear)}),
        card("guest.preset", nullptr, {row("guest.preset", preset)}),
        card("guest.q.program", "guest.q.program.note",
             {row("guest.q.aspect", popups[Q::programAspectKey]), row("guest.q.size", popups[Q::programEdgeKey]),
              row("guest.q.fps", popups[Q::programFPSKey]), row("guest.q.bitrate", popups[Q::programKbpsKey])}),
        card("guest.enc.title", "guest.enc.note",
             {row("guest.enc.mode", popups[Q::constantKey]), row("guest.enc.peak", popups[Q::peakKey]),
              row("guest.enc.keyframe", popups[Q::keyFrameKey]), row("guest.enc.priority", popups[Q::priorityKey]),
              row("guest.enc.profile", popups[Q::profileKey])}),
        card("guest.q.camera", "guest.q.camera.note",
             {row("guest.q.shape", popups[Q::cameraShapeKey]), row("guest.q.size", popups[Q::cameraEdgeKey]),
              row("guest.q.fps", popups[Q::cameraFPSKey])}),
    };
}

void GuestQualityPane::store(QComboBox* popup, const char* key) {
    bool ok = false;
    const int value = popup->currentData().toInt(&ok);
    // With nothing selected, or data that is no integer, neither the setting nor onChange is
    // touched.
    if (popup->currentIndex() < 0 || !ok) return;
    UserDefaults::standard().set(key, value);
    onChange();
}

void GuestQualityPane::bitrateChanged(QComboBox* popup) {
    bool ok = false;
    const int kbps = popup->currentData().toInt(&ok);
    if (popup->currentIndex() < 0 || !ok) return;
    auto& defaults = UserDefaults::standard();
    if (kbps <= 0)
        defaults.remove(Q::programKbpsKey);
    else
        defaults.set(Q::programKbpsKey, kbps);
    // Removed for Auto as well: programBitrate would otherwise fall back to the megabit key and
    // keep a limit.
    defaults.remove(Q::programMbpsKey);
    onChange();
}

void GuestQualityPane::presetChosen(QComboBox* popup) {
    const int index = popup->currentIndex();
    bool ok = false;
    const int tag = popup->currentData().toInt(&ok);
    // Index 0 is the heading. Tags 0 to 2 are the positions in presets, so a fourth preset would
    // need this bound raised.
    if (index < 1 || !ok || tag < 0 || tag > 2) return;
    Q::apply(Q::presets[static_cast<std::size_t>(tag)].second);
    // Each function reads what apply has just stored. No popup writes back, so onChange runs once,
    // below.
    for (const auto& [bound, current] : bound_) choose(bound, current());
    popup->setCurrentIndex(0);
    onChange();
}

void GuestQualityPane::hearChanged(QComboBox* popup) {
    bool ok = false;
    const bool on = popup->currentData().toInt(&ok) == 1 && ok;
    // Stored before the stop, so sound arriving afterwards finds the monitor off and does not open
    // the stream again. Turning it on opens nothing here; the next play does.
    UserDefaults::standard().set(Q::monitorKey, on);
    if (on) return;
    if (monitor_)
        monitor_->stop();
    else
        GuestMonitor::shared().stop();
}

} // namespace korvessa
