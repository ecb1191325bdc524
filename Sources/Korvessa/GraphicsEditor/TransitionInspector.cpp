/*
 * Edits the transition of a whole graphics set, and is therefore shown only while no layer is
 * selected. load fills the controls from the store; each user change passes through write, which
 * wraps the store update in the desk's notifications. A set without a transition is shown with the
 * default values, and these are stored only when the first edit is made. Choices from the gallery
 * and the menus refill the controls afterwards, while colour and duration changes leave them
 * alone. The loading_ flag keeps a refill from being taken for an edit.
 */
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvessa::graphicseditor {
// Stands in wherever a set has no transition of its own, both for showing and as the base of the
// first edit. Its one second lies inside the slider's range of 0.4 to 3.
ShowTransition TransitionInspector::defaults() {
    ShowTransition t;
    t.style = ShowTransitionStyle::none();
    t.colorHex = "1F6FEB";
    t.seconds = 1;
    return t;
}

TransitionInspector::TransitionInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    transitionGallery = new QPushButton(this);
    transitionWhen = new QComboBox(this);
    // Its items change with the language: the menu takes the width of the words it holds now.
    transitionWhen->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    transitionColor = new ColorWell(this);
    transitionSeconds = new ValueSlider(0.4, 3, this);
    transitionSeconds->setValue(1);
    transitionSound = new QComboBox(this);
    transitionPlay = new QPushButton(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(transitionGallery);
    row->addWidget(transitionWhen);
    row->addStretch(1);
    stack->addLayout(row);
    stack->addWidget(transitionPlay, 0, Qt::AlignLeft);
    auto* tint = new QHBoxLayout;
    tint->setSpacing(6);
    tint->addWidget(transitionColor);
    tint->addWidget(transitionSeconds, 1);
    stack->addLayout(tint);
    stack->addWidget(transitionSound);
    // This ends in load, which touches the controls created above, so it must come after them. The
    // connections follow, so the first fill reaches no handler.
    applyLanguage();

    // The gallery opens beside its button.
    connect(transitionGallery, &QPushButton::clicked, this, [this] { desk_.openTransitionGallery(transitionGallery); });
    // Item 0 plays the transition on the way in and item 1 on the way out, in the order
    // applyLanguage adds them.
    connect(transitionWhen, &QComboBox::activated, this, [this](int index) { setTransitionExit(index == 1); });
    controlLinks_ += transitionColor->onChange.connect([this] { changeTransition(); });
    controlLinks_ += transitionSeconds->onChange.connect([this] { changeTransition(); });
    connect(transitionSound, &QComboBox::activated, this, [this] { changeTransitionSound(); });
    connect(transitionPlay, &QPushButton::clicked, this, [this] { playSting(); });
}

TransitionInspector::~TransitionInspector() {
    // The lifetime ends before the wait, and the wait comes before the members are destroyed, so
    // the worker does not outlive what belongs to this object.
    lifetime_.end();
    // The check runs in a child process under a deadline, so this wait is bounded.
    if (shaderWorker_.joinable()) shaderWorker_.join();
}

void TransitionInspector::applyLanguage() {
    const QSignalBlocker quiet(transitionWhen);
    const int was = transitionWhen->currentIndex();
    transitionWhen->clear();
    transitionWhen->addItem(qs(L10n::t("graphics.transition.when.in")));
    transitionWhen->addItem(qs(L10n::t("graphics.transition.when.out")));
    // On the first call the menu is empty and its index is -1, which becomes 0.
    transitionWhen->setCurrentIndex(std::max(0, was));
    transitionWhen->setToolTip(qs(L10n::t("graphics.transition.when.tip")));
    transitionPlay->setToolTip(qs(L10n::t("graphics.playSting")));
    // The sound menu and the button titles are translated in refreshTransition, which load reaches
    // only while no layer is selected. With a layer selected, the section is hidden and they are
    // refilled by the next load that shows it.
    load();
}

ShowTransition TransitionInspector::current() const { return store_.graphics(desk_.setID).transition.value_or(defaults()); }

void TransitionInspector::load() {
    setVisible(desk_.selectedID.empty());
    if (desk_.selectedID.empty()) refreshTransition(store_.graphics(desk_.setID));
}

void TransitionInspector::refreshTransition(const ShowSetGraphics& graphics) {
    const ShowTransition t = graphics.transition.value_or(defaults());
    loading_ = true;
    transitionColor->setHex(t.colorHex);
    transitionSeconds->setValue(t.seconds);
    transitionWhen->setCurrentIndex(t.onExit ? 1 : 0);
    {
        const QSignalBlocker quiet(transitionSound);
        transitionSound->clear();
        transitionSound->addItem(qs(L10n::t("graphics.transition.sound.none")));
        int chosen = 0;
        // Without a soundboard the menu holds just its two fixed items, no sound and adding one.
        const std::vector<SoundPad> pads = soundboard ? soundboard->pads() : std::vector<SoundPad> {};
        for (std::size_t i = 0; i < pads.size(); ++i) {
            transitionSound->addItem(qs(pads[i].title));
            // Pads start at item 1, after the "none" item: with three pads, the second is item 2
            // and "add" is item 4. The first pad with the stored id wins; if no pad has it, the
            // menu shows "none" and the stored id is left untouched.
            if (chosen == 0 && !t.padID.empty() && pads[i].id == t.padID) chosen = static_cast<int>(i) + 1;
        }
        transitionSound->addItem(qs(L10n::t("graphics.transition.sound.add")));
        transitionSound->setCurrentIndex(chosen);
    }
    loading_ = false;
    // Without a style there is nothing to tint, time or play, so those controls go. The gallery
    // button and the in/out menu stay.
    const bool none = t.style.isNone();
    for (QWidget* w : {static_cast<QWidget*>(transitionColor), static_cast<QWidget*>(transitionSeconds), static_cast<QWidget*>(transitionSound),
                       static_cast<QWidget*>(transitionPlay)})
        w->setVisible(!none);
    transitionGallery->setText(none ? qs(L10n::t("graphics.transitionGallery"))
                                    : qs(t.style.title([](const std::string& id) { return ShowTransitionCatalog::title(id); })) + QStringLiteral("  ▸"));
    transitionGallery->setToolTip(qs(L10n::t("graphics.transitionGallery")));
    transitionPlay->setText(QString::fromUtf8("▶︎  ") + qs(L10n::t("graphics.playSting")));
}

// Every edit here takes this path: the desk is told before the store changes and again after it.
// coalesce is handed to onWillChange and is true for colour and duration, which can change many
// times in one drag, and false for single choices.
void TransitionInspector::write(bool coalesce, const std::function<void(ShowTransition&)>& edit) {
    desk_.onWillChange(coalesce);
    store_.update(desk_.setID, false, true, [&](ShowSetGraphics& set) {
        // The edit works on a copy that falls back to the defaults, so even choosing just a sound
        // gives the set a transition.
        ShowTransition t = set.transition.value_or(defaults());
        edit(t);
        set.transition = t;
    });
    desk_.onChanged();
    desk_.onEdited();
}

void TransitionInspector::setTransitionStyle(const ShowTransitionStyle& style) {
    // Colour and duration are read before the write, whose notifications could lead to the
    // controls being refilled. For a set without a transition these are the defaults the controls
    // were showing.
    const std::string tint = transitionColor->hex();
    const double seconds = transitionSeconds->value();
    write(false, [&](ShowTransition& t) {
        t.style = style;
        t.colorHex = tint;
        t.seconds = seconds;
    });
    load();
    // The replay comes after the write so that it plays the style just chosen; choosing "none"
    // plays nothing.
    if (!style.isNone()) store_.replayStinger(desk_.setID, desk_.onAir);
}

// The controls are not loaded again here, as they already show the new values and may still be in
// the middle of a drag.
void TransitionInspector::changeTransition() {
    if (loading_) return;
    const std::string tint = transitionColor->hex();
    const double seconds = transitionSeconds->value();
    write(true, [&](ShowTransition& t) {
        t.colorHex = tint;
        t.seconds = seconds;
    });
}

void TransitionInspector::changeTransitionSound() {
    if (loading_) return;
    const int index = transitionSound->currentIndex();
    const std::vector<SoundPad> pads = soundboard ? soundboard->pads() : std::vector<SoundPad> {};
    std::string padID;
    // The item after the last pad is "add": with three pads, index 4 opens the file picker, index
    // 2 means pads[1], and index 0 leaves the id empty for no sound.
    if (index > static_cast<int>(pads.size())) {
        const auto file = desk_.pickFile(GraphicsDesk::FileKind::sound);
        const std::vector<SoundPad> added = file && soundboard ? soundboard->add({*file}) : std::vector<SoundPad> {};
        // A cancelled picker, a missing soundboard or a file that added no pad ends here. load
        // moves the menu from "add" back to the stored sound, and nothing is written.
        if (added.empty()) {
            load();
            return;
        }
        padID = added.front().id;
    } else if (index >= 1) {
        padID = pads[index - 1].id;
    }
    write(false, [&](ShowTransition& t) { t.padID = padID; });
    // Rebuilds the menu, so that a pad just added is listed and selected.
    load();
}

void TransitionInspector::setTransitionExit(bool exit) {
    write(false, [&](ShowTransition& t) { t.onExit = exit; });
    load();
}

// Plays what the store holds for the set; nothing is edited, so the desk is not notified.
void TransitionInspector::playSting() { store_.replayStinger(desk_.setID, desk_.onAir); }

} // namespace korvessa::graphicseditor
