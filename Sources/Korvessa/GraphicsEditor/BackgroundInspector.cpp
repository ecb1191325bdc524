/*
 * Shows the background of the desk's current set in a column of controls and writes the operator's
 * changes back to the graphics store. A change reads the controls, goes through edit(), which
 * announces and then writes it, and afterwards the handler tells the desk. The way back is load()
 * and refreshInspector(), which copy the stored set into the controls and decide which rows are
 * visible; loading_ keeps that copy from being taken for an edit. The menus work by index, so
 * kinds(), brandStyles and the title lists in fillTitles() must keep the same order. Changes of
 * kind, preset, palette or file end by offering the background to the other scenes.
 */
#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"

#include "Korvessa/GraphicsEditor/GalleryTiles.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa::graphicseditor {
namespace {

// The position here is the brand menu's index: brandAt() reads it one way and refreshInspector()
// the other. A new style needs its title at the same place in fillTitles() and a wider clamp in
// brandAt().
constexpr std::array<ShowBrandStyle, 3> brandStyles {ShowBrandStyle::none, ShowBrandStyle::watermark, ShowBrandStyle::pattern};

// Paints the palette as a left-to-right gradient the size of its chip. The stops are spread evenly
// over 0 to 1, so three colours land at 0, 0.5 and 1.
QIcon paletteIcon(const ShowPalette& palette) {
    QPixmap picture(34, 18);
    QPainter p(&picture);
    QLinearGradient fill(0, 9, 34, 9);
    for (std::size_t i = 0; i < palette.colors.size(); ++i)
        fill.setColorAt(static_cast<double>(i) / (palette.colors.size() - 1), ShowGraphicRaster::color(palette.colors[i]));
    p.fillRect(picture.rect(), fill);
    return QIcon(picture);
}

// A menu with nothing chosen has index -1, which the clamp turns into 0, the style none.
ShowBrandStyle brandAt(const QComboBox* popup) { return brandStyles[std::clamp(popup->currentIndex(), 0, 2)]; }

// Keeps a newly chosen motion background from starting almost still: an intensity of 0.02 becomes
// 0.25, while 0.05 stays. changeBackground() does not apply it, so the slider can still be dragged
// down to 0.
void motionRule(ShowBackground& b) {
    if (b.kind == ShowBackgroundKind::motion && b.intensity < 0.05) b.intensity = 0.25;
}

} // namespace

// refreshInspector() hides the colour wells, swatches and palettes for these presets, unless a
// custom shader is set.
bool BackgroundInspector::colourless(ShowMotionPreset preset) {
    return preset == ShowMotionPreset::starCruise || preset == ShowMotionPreset::nightGlow || preset == ShowMotionPreset::calmWash ||
           preset == ShowMotionPreset::deepField;
}

// The index in this list is the index in the kind menu, in both directions. A new kind must be
// inserted here and in the titles of fillTitles() at the same position, or the menu would store a
// different kind from the one it shows.
const std::vector<ShowBackgroundKind>& BackgroundInspector::kinds() {
    static const std::vector<ShowBackgroundKind> list {ShowBackgroundKind::none,   ShowBackgroundKind::solid, ShowBackgroundKind::gradient,
                                                       ShowBackgroundKind::motion, ShowBackgroundKind::image, ShowBackgroundKind::loopVideo};
    return list;
}

// Works on its own copy and returns it, so nothing is stored until the caller does so. The palette
// must hold at least three colours, as the first three are read without a check.
ShowBackground BackgroundInspector::withPalette(ShowBackground b, const ShowPalette& palette, std::optional<ShowMotionPreset> preset) {
    b.colorHex = palette.colors[0];
    b.color2Hex = palette.colors[1];
    b.color3Hex = palette.colors[2];
    if (preset) {
        b.kind = ShowBackgroundKind::motion;
        b.motion = *preset;
        // A custom shader takes precedence over the preset's name in backdropName(), so it has to
        // go when a preset is chosen.
        b.customShader.clear();
    } else if (b.kind == ShowBackgroundKind::none || b.kind == ShowBackgroundKind::image || b.kind == ShowBackgroundKind::loopVideo) {
        // None, image and loop video show no palette colours, so they become a mesh motion
        // background. Solid, gradient and motion keep their kind and just take the new colours.
        b.kind = ShowBackgroundKind::motion;
        b.motion = ShowMotionPreset::mesh;
    }
    // Runs after the kind is settled, since the rule looks at it: a background of kind none with
    // intensity 0 leaves here as motion at 0.25.
    motionRule(b);
    return b;
}

// The comparison is on the exact text, so the same colour in different letter case counts as a new
// one. A colour already present keeps its place. With 16 saved and a new one added there are 17,
// and the first is erased.
std::vector<std::string> BackgroundInspector::keeping(std::vector<std::string> colours, const std::string& hex) {
    if (std::find(colours.begin(), colours.end(), hex) != colours.end()) return colours;
    colours.push_back(hex);
    if (colours.size() > savedColorLimit) colours.erase(colours.begin(), colours.end() - savedColorLimit);
    return colours;
}

// The order matters: controls get their starting values first, then the layout, then the titles,
// and the handlers are connected last, so nothing done during the set-up can reach the store.
BackgroundInspector::BackgroundInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    kind = new QComboBox(this);
    color1 = new ColorWell(this);
    color2 = new ColorWell(this);
    color3 = new ColorWell(this);
    fit = new QComboBox(this);
    bgOpacity = new ValueSlider(0, 1, this);
    bgOpacity->setValue(1);
    intensity = new ValueSlider(0, 1, this);
    intensity->setValue(0.25);
    reactBox = new QCheckBox(this);
    QFont small = reactBox->font();
    small.setPointSize(11);
    reactBox->setFont(small);
    chooseImage = new QPushButton(this);
    chooseLoop = new QPushButton(this);
    keepColorButton = new QPushButton(this);
    removeColorButton = new QPushButton(this);
    applyAll = new QPushButton(this);
    brandPopup = new QComboBox(this);
    brandLogo = new QPushButton(this);
    // The range starts above zero, so a brand that is switched on cannot be faded out completely
    // with this slider; the menu's first entry turns it off.
    brandOpacity = new ValueSlider(0.03, 0.6, this);
    brandOpacity->setValue(0.12);
    importShaderButton = new QPushButton(this);
    copyPromptButton = new QPushButton(this);
    galleryButton = new QPushButton(this);
    galleryButton->setObjectName(QStringLiteral("galleryButton"));
    galleryButton->setMinimumWidth(134);
    backgroundCard = new InspectorPreviewCard(InspectorPreviewCard::Kind::background, this);
    transitionCard = new InspectorPreviewCard(InspectorPreviewCard::Kind::transition, this);

    paletteRows_ = new QWidget(this);
    auto* rows = new QVBoxLayout(paletteRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    QHBoxLayout* chips = nullptr;
    const auto& palettes = ShowPalette::all();
    for (std::size_t i = 0; i < palettes.size(); ++i) {
        // Starts a new row at chips 0, 6, 12 and so on. The first pass always comes through here,
        // which is what gives chips its value before it is used.
        if (i % 6 == 0) {
            auto* chipRow = new QWidget(paletteRows_);
            chips = new QHBoxLayout(chipRow);
            chips->setContentsMargins(0, 0, 0, 0);
            chips->setSpacing(4);
            chips->setAlignment(Qt::AlignLeft);
            rows->addWidget(chipRow);
        }
        auto* chip = new QToolButton(paletteRows_);
        chip->setFixedSize(34, 18);
        chip->setIcon(paletteIcon(palettes[i]));
        chip->setIconSize(QSize(34, 18));
        chip->setAutoRaise(true);
        // Captures the index rather than the palette and looks it up again on the click, with a
        // bounds check.
        connect(chip, &QToolButton::clicked, this, [this, i] {
            if (i < ShowPalette::all().size()) applyPalette(ShowPalette::all()[i], std::nullopt);
        });
        chips->addWidget(chip);
        paletteButtons.push_back(chip);
    }
    swatchLine_ = new QWidget(this);
    auto* swatchLine = new QHBoxLayout(swatchLine_);
    swatchLine->setContentsMargins(0, 0, 0, 0);
    swatchLine->setSpacing(4);
    // The swatches get a widget of their own, so the buttons that rebuildSwatches() appends stay
    // to the left of the keep and remove buttons.
    auto* swatches = new QWidget(swatchLine_);
    swatchRow_ = new QHBoxLayout(swatches);
    swatchRow_->setContentsMargins(0, 0, 0, 0);
    swatchRow_->setSpacing(4);
    swatchLine->addWidget(swatches);
    // Both buttons move into the swatch line, so hiding that line in refreshInspector() hides them
    // too.
    keepColorButton->setParent(swatchLine_);
    removeColorButton->setParent(swatchLine_);
    swatchLine->addWidget(keepColorButton);
    swatchLine->addWidget(removeColorButton);
    swatchLine->addStretch(1);

    opacityRow_ = labelled("graphics.opacity", bgOpacity, this);
    pictureRow_ = sideBySide(this, {chooseImage, chooseLoop}, {.spacing = 4, .centred = false});
    brandStrengthRow_ = labelled("graphics.brandOpacity", brandOpacity, this);
    stack->addWidget(kind);
    stack->addWidget(sideBySide(this, {backgroundCard, transitionCard}, {.spacing = 4, .centred = false}));
    stack->addWidget(galleryButton, 0, Qt::AlignLeft);
    stack->addWidget(sideBySide(this, {color1, color2, color3, fit}, {.spacing = 4, .centred = false}));
    stack->addWidget(paletteRows_);
    stack->addWidget(swatchLine_);
    stack->addWidget(opacityRow_);
    stack->addWidget(pictureRow_);
    stack->addWidget(intensity);
    stack->addWidget(reactBox);
    stack->addWidget(sideBySide(this, {importShaderButton, copyPromptButton}, {.spacing = 4, .centred = false}));
    stack->addWidget(applyAll, 0, Qt::AlignLeft);
    stack->addWidget(caption("graphics.brand", this));
    stack->addWidget(sideBySide(this, {brandPopup, brandLogo}, {.spacing = 4, .centred = false}));
    stack->addWidget(brandStrengthRow_);
    // Needs the palette buttons, whose tooltips it sets, so it comes after the loop that makes
    // them.
    fillTitles();

    connect(galleryButton, &QPushButton::clicked, this, [this] { desk_.openGallery(galleryButton); });
    controlLinks_ += backgroundCard->onOpen.connect([this] { desk_.openGallery(backgroundCard); });
    controlLinks_ += transitionCard->onOpen.connect([this] { desk_.openTransitionGallery(transitionCard); });
    controlLinks_ += transitionCard->onMode.connect([this](bool exit) { desk_.inspector().transition->setTransitionExit(exit); });
    // activated is sent for the operator's choice and not for setCurrentIndex(), so refreshing the
    // menus does not come back as an edit. The same holds for the check box, which uses clicked.
    connect(kind, &QComboBox::activated, this, [this] { changeBackground(true); });
    connect(fit, &QComboBox::activated, this, [this] { changeBackground(false); });
    // The wells and sliders report through their own signals rather than Qt's, so the links are
    // collected in controlLinks_. These reports are the ones that the loading_ check in
    // changeBackground() and changeBrand() is there for.
    for (ColorWell* well : {color1, color2, color3}) controlLinks_ += well->onChange.connect([this] { changeBackground(false); });
    for (ValueSlider* slider : {bgOpacity, intensity}) controlLinks_ += slider->onChange.connect([this] { changeBackground(false); });
    connect(reactBox, &QCheckBox::clicked, this, [this] { changeBackground(false); });
    connect(chooseImage, &QPushButton::clicked, this, [this] { pick(ShowBackgroundKind::image); });
    connect(chooseLoop, &QPushButton::clicked, this, [this] { pick(ShowBackgroundKind::loopVideo); });
    connect(keepColorButton, &QPushButton::clicked, this, [this] { keepColor(); });
    connect(removeColorButton, &QPushButton::clicked, this, [this] { removeColor(); });
    connect(applyAll, &QPushButton::clicked, this, [this] { copyBackgroundToAll(); });
    connect(importShaderButton, &QPushButton::clicked, this, [this] { importShader(); });
    connect(copyPromptButton, &QPushButton::clicked, this, [this] { copyShaderPrompt(); });
    connect(brandPopup, &QComboBox::activated, this, [this] { changeBrand(); });
    controlLinks_ += brandOpacity->onChange.connect([this] { changeBrand(); });
    connect(brandLogo, &QPushButton::clicked, this, [this] { pickBrandLogo(); });
}

// A thread that is still joinable when its std::thread is destroyed terminates the program, hence
// the join. The lifetime is ended before the wait, not after it.
BackgroundInspector::~BackgroundInspector() {
    lifetime_.end();
    // The check runs in a child process under a deadline, so this wait is bounded.
    if (shaderWorker_.joinable()) shaderWorker_.join();
}

// Can be called again at any time, as applyLanguage() does: it replaces texts and leaves the
// chosen entries as they were.
void BackgroundInspector::fillTitles() {
    const auto refill = [](QComboBox* popup, std::initializer_list<const char*> keys) {
        // Clearing and refilling moves the current index, and the blocker keeps those moves from
        // being signalled.
        const QSignalBlocker quiet(popup);
        const int was = popup->currentIndex();
        popup->clear();
        for (const char* key : keys) popup->addItem(qs(L10n::t(key)));
        // On the first call the menu was empty, so the index is -1 and nothing is chosen until
        // refreshInspector() sets an entry. That is why the handlers check or clamp the index.
        popup->setCurrentIndex(was);
    };
    refill(kind, {"graphics.none", "graphics.solid", "graphics.gradient", "graphics.motion", "graphics.image", "graphics.loop"});
    refill(fit, {"graphics.fill", "graphics.fit", "graphics.stretch"});
    refill(brandPopup, {"brand.none", "brand.watermark", "brand.pattern"});
    reactBox->setText(qs(L10n::t("graphics.reactAudio")));
    reactBox->setToolTip(qs(L10n::t("graphics.reactAudio.tip")));
    chooseImage->setText(qs(L10n::t("graphics.chooseImage")));
    chooseLoop->setText(qs(L10n::t("graphics.chooseLoop")));
    keepColorButton->setText(qs(L10n::t("graphics.keepColor")));
    removeColorButton->setText(qs(L10n::t("graphics.removeColor")));
    applyAll->setText(qs(L10n::t("graphics.applyAll")));
    brandLogo->setText(qs(L10n::t("graphics.brandLogo")));
    importShaderButton->setText(qs(L10n::t("graphics.importShader")));
    copyPromptButton->setText(qs(L10n::t("graphics.copyShaderPrompt")));
    copyPromptButton->setToolTip(qs(L10n::t("shader.prompt.tip")));
    // The buttons were made from the same list in the same order, so one index serves both.
    for (std::size_t i = 0; i < paletteButtons.size(); ++i) paletteButtons[i]->setToolTip(qs(ShowPalette::all()[i].title()));
}

// load() comes last because the gallery button's text and the preview card's name are composed in
// refreshInspector(), not in fillTitles().
void BackgroundInspector::applyLanguage() {
    fillTitles();
    relabel(this);
    load();
}

// Returns a copy of the set as it is now, so callers fetch it again after an edit instead of
// holding on to an older one.
ShowSetGraphics BackgroundInspector::current() const { return store_.graphics(desk_.setID); }

UserDefaults& BackgroundInspector::settings() const { return defaults ? *defaults : UserDefaults::standard(); }

std::vector<std::string> BackgroundInspector::otherSceneIDs() const {
    std::string base = desk_.setID;
    // A vertical set has its scene's ID plus ".v". With "s1.v" open the base is "s1", so the scene
    // is left out of its own list whichever of its two sets is being edited.
    if (base.size() >= 2 && base.ends_with(".v")) base.resize(base.size() - 2);
    std::vector<std::string> others;
    for (const std::string& id : desk_.allSetIDs())
        if (id != base && std::find(others.begin(), others.end(), id) == others.end()) others.push_back(id);
    std::sort(others.begin(), others.end());
    return others;
}

// While a layer is selected the section is hidden and its controls are left stale; they are
// refilled when load() runs with the selection empty.
void BackgroundInspector::load() {
    setVisible(desk_.selectedID.empty());
    if (desk_.selectedID.empty()) refreshInspector(current());
}

void BackgroundInspector::refreshInspector(const ShowSetGraphics& set) {
    const ShowBackground& b = set.background;
    // The setters below run one after another. If one of them reports a change, changeBackground()
    // would read half-loaded controls and store the old values over the new; the flag makes it
    // return instead.
    loading_ = true;
    const auto k = std::find(kinds().begin(), kinds().end(), b.kind);
    kind->setCurrentIndex(k == kinds().end() ? 0 : static_cast<int>(k - kinds().begin()));
    // The fit menu's entries follow the numeric values of ShowFitMode, and changeBackground()
    // casts the index back the same way.
    fit->setCurrentIndex(static_cast<int>(b.fit));
    color1->setHex(b.colorHex);
    color2->setHex(b.color2Hex);
    color3->setHex(b.color3Hex);
    bgOpacity->setValue(b.opacity);
    intensity->setValue(b.intensity);
    reactBox->setChecked(b.reactsToAudio);
    const auto brand = std::find(brandStyles.begin(), brandStyles.end(), b.brandStyle);
    brandPopup->setCurrentIndex(brand == brandStyles.end() ? 0 : static_cast<int>(brand - brandStyles.begin()));
    brandOpacity->setValue(b.brandOpacity);
    loading_ = false;

    const bool motion = b.kind == ShowBackgroundKind::motion;
    const bool picture = b.kind == ShowBackgroundKind::image || b.kind == ShowBackgroundKind::loopVideo;
    // The stored preset counts only without a custom shader: starCruise alone hides the colour
    // controls, starCruise with a shader set keeps them.
    const bool noColours = motion && b.customShader.empty() && colourless(b.motion);
    intensity->setVisible(motion);
    reactBox->setVisible(motion);
    const bool coloured = b.kind == ShowBackgroundKind::solid || b.kind == ShowBackgroundKind::gradient || motion;
    // Solid shows one well, gradient two and motion three; the other kinds show none.
    color1->setVisible(coloured && !noColours);
    swatchLine_->setVisible(coloured && !noColours);
    color2->setVisible((b.kind == ShowBackgroundKind::gradient || motion) && !noColours);
    color3->setVisible(motion && !noColours);
    fit->setVisible(picture);
    // The palettes stay visible for the kind none, because applying one there turns the background
    // into motion.
    paletteRows_->setVisible(!picture && !noColours);
    opacityRow_->setVisible(b.kind != ShowBackgroundKind::none);
    brandStrengthRow_->setVisible(b.brandStyle != ShowBrandStyle::none);
    const auto& palettes = ShowPalette::all();
    for (std::size_t i = 0; i < paletteButtons.size() && i < palettes.size(); ++i)
        paletteButtons[i]->setStyleSheet(palettes[i].matches(b) ? QStringLiteral("QToolButton { border: 2px solid white; border-radius: 4px; }")
                                                                : QStringLiteral("QToolButton { border: none; border-radius: 4px; }"));
    // Also redraws the border of the chosen swatch, since it reads selectedSwatch.
    rebuildSwatches(set.savedColors);

    const QString name = motion ? QString::fromStdString(backdropName(b)) : k == kinds().end() ? QString() : kind->itemText(static_cast<int>(k - kinds().begin()));
    galleryButton->setText(motion ? name + QString::fromUtf8("  ▸") : QString::fromStdString(L10n::t("graphics.gallery")));
    galleryButton->setToolTip(QString::fromStdString(L10n::t("graphics.gallery")));
    std::optional<std::filesystem::path> file;
    // Changing the kind does not clear assetID, so a solid background may still carry the ID of an
    // earlier picture. Hence the check on the kind as well.
    if (picture && !b.assetID.empty()) file = store_.fileURL(b.assetID);
    backgroundCard->setBackground(b, name, file);
    transitionCard->setTransition(set.transition.value_or(TransitionInspector::defaults()));
}

// Tries the preset first, then the title of a listed shader, and last a name made from the file
// name, so a shader no longer in the list still gets a readable label.
std::string BackgroundInspector::backdropName(const ShowBackground& b) {
    if (b.customShader.empty()) return L10n::t("motion." + std::string(rawValue(b.motion)));
    for (const ShowCustomShader& shader : ShowCustomShaders::shared().all())
        if (shader.file == b.customShader) return "\u2726 " + shader.title;
    std::string title = b.customShader;
    for (const char* ext : {".metal", ".glsl"})
        if (title.ends_with(ext)) title.resize(title.size() - std::char_traits<char>::length(ext));
    // Cuts from the last double underscore on: "waves__7a.metal" first loses its extension and
    // then becomes "waves", while "a__b__7a" becomes "a__b".
    if (const auto cut = title.rfind("__"); cut != std::string::npos) title.resize(cut);
    return "\u2726 " + title;
}

// Builds the row anew each time, because every button carries its index into the saved colours and
// those shift when one is dropped.
void BackgroundInspector::rebuildSwatches(const std::vector<std::string>& colours) {
    for (QPushButton* button : swatchButtons) delete button;
    swatchButtons.clear();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        auto* button = new QPushButton(swatchRow_->parentWidget());
        button->setFixedSize(22, 18);
        const int width = static_cast<int>(i) == selectedSwatch ? 2 : 1;
        // The stored text is parsed into a colour and written out again, so the style sheet gets
        // the parsed colour and not the raw string.
        button->setStyleSheet(QStringLiteral("QPushButton { background: #%1; border: %2px solid white; }")
                                  .arg(qs(hexOf(ShowGraphicRaster::color(colours[i]))))
                                  .arg(width));
        connect(button, &QPushButton::clicked, this, [this, i] { pickSwatch(static_cast<int>(i)); });
        swatchRow_->addWidget(button);
        swatchButtons.push_back(button);
    }
}

// The announcement must come before the write, while the store still holds the old state.
// Playback, onChanged and onEdited are left to the callers, which differ in what they need.
// Coalescing is asked for by the handlers of sliders and wells, which may report many small steps;
// single choices pass false.
void BackgroundInspector::edit(bool coalesce, const std::function<void(ShowSetGraphics&)>& change) {
    desk_.onWillChange(coalesce);
    store_.update(desk_.setID, false, true, change);
}

// With an inactive desk there is nothing to redraw, so the view is not touched.
void BackgroundInspector::refreshCanvas() {
    if (!desk_.isActive()) return;
    GraphicsCanvasView& canvas = desk_.view();
    canvas.capturePreview();
    canvas.update();
    canvas.updateFront();
    desk_.syncPulse();
}

// Stores all the background controls at once, whichever of them changed, so they must already show
// the current set; a control with an old value would overwrite the stored one.
void BackgroundInspector::changeBackground(bool fromKindMenu) {
    if (loading_) return;
    // The values are read before edit(), so whatever its announcement sets off cannot alter what
    // gets written.
    const int k = kind->currentIndex(), f = fit->currentIndex();
    const std::string c1 = color1->hex(), c2 = color2->hex(), c3 = color3->hex();
    const double level = intensity->value(), opacity = bgOpacity->value();
    const bool reacts = reactBox->isChecked();
    edit(true, [&](ShowSetGraphics& set) {
        ShowBackground& b = set.background;
        // An index of -1, a menu with nothing chosen, leaves the stored kind alone. The fit below
        // is guarded the same way.
        if (k >= 0 && k < static_cast<int>(kinds().size())) b.kind = kinds()[k];
        if (f >= 0 && f <= 2) b.fit = static_cast<ShowFitMode>(f);
        b.intensity = level;
        b.opacity = opacity;
        b.colorHex = c1;
        b.color2Hex = c2;
        b.color3Hex = c3;
        b.reactsToAudio = reacts;
    });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    desk_.onChanged();
    desk_.onEdited();
    refreshInspector(current());
    refreshCanvas();
    // Limited to the kind menu, or each step of a dragged slider would bring up the question.
    if (fromKindMenu) offerApplyToAll();
}

// The two file kinds are handed to pick(), so the kind is not changed until a file has been chosen
// and imported.
void BackgroundInspector::setBackground(ShowBackgroundKind chosen) {
    if (chosen == ShowBackgroundKind::image || chosen == ShowBackgroundKind::loopVideo) {
        pick(chosen);
        return;
    }
    edit(false, [&](ShowSetGraphics& set) {
        set.background.kind = chosen;
        motionRule(set.background);
    });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    // Clears the layer selection, since this section is shown only while no layer is selected.
    desk_.select("");
    desk_.onChanged();
    desk_.onEdited();
    refreshCanvas();
    offerApplyToAll();
}

void BackgroundInspector::setBackgroundMotion(ShowMotionPreset preset) {
    edit(false, [&](ShowSetGraphics& set) {
        set.background.kind = ShowBackgroundKind::motion;
        set.background.motion = preset;
        // Without this, a custom shader chosen earlier would go on giving the background its name
        // and its colour controls.
        set.background.customShader.clear();
        motionRule(set.background);
    });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    desk_.select("");
    desk_.onChanged();
    desk_.onEdited();
    refreshCanvas();
    offerApplyToAll();
}

// The palette is applied inside the edit to the set's background as stored then, so fields that
// withPalette() does not touch, such as opacity and fit, are kept.
void BackgroundInspector::applyPalette(const ShowPalette& palette, std::optional<ShowMotionPreset> preset) {
    edit(false, [&](ShowSetGraphics& set) { set.background = withPalette(set.background, palette, preset); });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    desk_.select("");
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
    refreshCanvas();
    offerApplyToAll();
}

// Kind and asset are written in one edit, so the set never holds the new kind with the old file. A
// cancelled dialog or a failed import returns before the edit and leaves the set as it was.
// Anything but image is treated as a movie.
void BackgroundInspector::pick(ShowBackgroundKind chosen) {
    const bool image = chosen == ShowBackgroundKind::image;
    const auto file = desk_.pickFile(image ? GraphicsDesk::FileKind::picture : GraphicsDesk::FileKind::movie);
    if (!file) return;
    const auto asset = image ? store_.importStill(*file, desk_.canvasSize) : store_.importFile(*file);
    if (!asset) return;
    edit(false, [&](ShowSetGraphics& set) {
        set.background.kind = chosen;
        set.background.assetID = *asset;
    });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
    offerApplyToAll();
}

void BackgroundInspector::changeBrand() {
    if (loading_) return;
    const ShowBrandStyle style = brandAt(brandPopup);
    // A style without a logo has nothing to draw, so the file is asked for first. pickBrandLogo()
    // reads the style from the menu again and stores it together with the logo.
    if (style != ShowBrandStyle::none && current().background.brandAssetID.empty()) {
        pickBrandLogo();
        return;
    }
    const double strength = brandOpacity->value();
    edit(true, [&](ShowSetGraphics& set) {
        set.background.brandStyle = style;
        set.background.brandOpacity = strength;
    });
    desk_.onChanged();
    desk_.onEdited();
    refreshInspector(current());
    refreshCanvas();
}

void BackgroundInspector::pickBrandLogo() {
    const auto file = desk_.pickFile(GraphicsDesk::FileKind::picture);
    const auto asset = file ? store_.importFile(*file) : std::nullopt;
    // Covers both a cancelled dialog and a failed import. The menu may already show the style just
    // chosen, so the controls are reloaded to return to the stored one.
    if (!asset) {
        desk_.reload();
        refreshInspector(current());
        return;
    }
    // The logo button also works while the menu says none; the logo then comes in as a watermark,
    // as it would otherwise be stored without being shown.
    const ShowBrandStyle style = brandAt(brandPopup) == ShowBrandStyle::pattern ? ShowBrandStyle::pattern : ShowBrandStyle::watermark;
    edit(false, [&](ShowSetGraphics& set) {
        set.background.brandAssetID = *asset;
        set.background.brandStyle = style;
        // Choosing a logo for a set without a background gives it a solid one as well.
        if (set.background.kind == ShowBackgroundKind::none) set.background.kind = ShowBackgroundKind::solid;
    });
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
    refreshCanvas();
}

void BackgroundInspector::keepColor() {
    const std::string hex = color1->hex();
    edit(false, [&](ShowSetGraphics& set) { set.savedColors = keeping(set.savedColors, hex); });
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
}

// With three saved colours and swatch 1 chosen the second goes; with none chosen, index -1, the
// last one goes, which is the most recently kept. An empty list stays empty.
void BackgroundInspector::removeColor() {
    const int chosen = selectedSwatch;
    edit(false, [&](ShowSetGraphics& set) {
        std::vector<std::string>& saved = set.savedColors;
        if (chosen >= 0 && chosen < static_cast<int>(saved.size()))
            saved.erase(saved.begin() + chosen);
        else if (!saved.empty())
            saved.pop_back();
    });
    // The later colours have moved down by one, so the old index would now mark a different
    // swatch.
    selectedSwatch = -1;
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
}

void BackgroundInspector::pickSwatch(int index) {
    // Set before the reload, so that a rebuilt row draws this swatch with the wider border.
    selectedSwatch = index;
    const auto saved = current().savedColors;
    // The list may have become shorter than the index; the colour in the first well is then used,
    // which leaves the shown colour as it is.
    const std::string hex = index >= 0 && index < static_cast<int>(saved.size()) ? saved[index] : color1->hex();
    edit(false, [&](ShowSetGraphics& set) {
        set.background.colorHex = hex;
        // The kind none draws no colour, so the picked one would not be seen without this.
        if (set.background.kind == ShowBackgroundKind::none) set.background.kind = ShowBackgroundKind::solid;
    });
    desk_.onChanged();
    desk_.onEdited();
    desk_.reload();
}

// Copies between sets of the same orientation: from "s1.v" the scene "s2" is written as "s2.v",
// from "s1" as "s2". Just the background is replaced; the layers and saved colours of the other
// sets stay.
void BackgroundInspector::copyBackgroundToAll() {
    const bool vertical = desk_.setID.ends_with(".v");
    const std::vector<std::string> others = otherSceneIDs();
    if (others.empty()) return;
    const ShowBackground background = current().background;
    for (const std::string& id : others)
        store_.update(vertical ? id + ".v" : id, true, true, [&](ShowSetGraphics& set) { set.background = background; });
    store_.syncPlayback(desk_.setID, desk_.onAir);
    desk_.onChanged();
    desk_.onEdited();
    refreshCanvas();
    // Counts the open scene too: with four others the button reports five.
    const int scenes = static_cast<int>(others.size()) + 1;
    applyAll->setText(QStringLiteral("✓ ") + qs(L10n::t(L10n::counted("graphics.applyAll.done", scenes), scenes)));
    // The button shows the result for two and a half seconds. The timer is bound to the button, so
    // it does not fire once the button is gone.
    QTimer::singleShot(2500, applyAll, [button = QPointer<QPushButton>(applyAll)] {
        if (button) button->setText(qs(L10n::t("graphics.applyAll")));
    });
}

void BackgroundInspector::offerApplyToAll() {
    const std::size_t count = otherSceneIDs().size();
    if (count == 0) return;
    // Only a stored false silences the question; a missing value or one of another type still
    // asks.
    if (const auto ask = settings().object(askAllScenesKey); ask && ask->is_boolean() && !ask->get<bool>()) return;
    // Waits for the next turn of the event loop, so the edit that called this finishes first. With
    // this as its context the call is dropped if the inspector is destroyed in between.
    QTimer::singleShot(0, this, [this, count] {
        auto* alert = new QMessageBox(QMessageBox::Question, qs(L10n::t("graphics.applyAll.title")), qs(L10n::t("graphics.applyAll.ask")),
                                      QMessageBox::NoButton, window());
        alert->setObjectName(QStringLiteral("applyToAllScenes"));
        // open() returns at once, so the box has to live on the heap and delete itself when it
        // closes.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        const int scenes = static_cast<int>(count);
        alert->setInformativeText(qs(L10n::t(L10n::counted("graphics.applyAll.body", scenes), scenes)));
        QPushButton* all = alert->addButton(qs(L10n::t("graphics.applyAll")), QMessageBox::AcceptRole);
        alert->addButton(qs(L10n::t("graphics.applyAll.only")), QMessageBox::RejectRole);
        alert->setDefaultButton(all);
        auto* never = new QCheckBox(qs(L10n::t("graphics.applyAll.never")), alert);
        alert->setCheckBox(never);
        // The tick is stored whichever button closes the box, so ticking it and accepting still
        // copies this once. copyBackgroundToAll() gathers the scenes anew, so scenes added or
        // removed while the box was open are taken into account.
        connect(alert, &QMessageBox::finished, this, [this, alert, all, never] {
            if (never->isChecked()) settings().set(askAllScenesKey, false);
            if (alert->clickedButton() == all) copyBackgroundToAll();
        });
        alert->open();
    });
}

} // namespace korvessa::graphicseditor
