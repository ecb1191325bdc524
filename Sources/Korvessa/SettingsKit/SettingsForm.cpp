/*
 * Builds settings pages from plain widgets and themed stacks. Rows come from wrap or actions,
 * section puts rows into a bordered card with an optional title above and footer below, and page
 * sets a header over the finished sections. Symbol images pass through symbolIcon, which reads one
 * process-wide table. A tile looks its image up once, while it is constructed, so setSymbols has
 * to run before the tiles that should use the new table.
 */
#include "Korvessa/SettingsKit/SettingsForm.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace korvessa::SettingsForm {

namespace {

// Starts out null, which symbolIcon takes as the icon theme. The reference lets setSymbols replace
// the pointer in place.
std::shared_ptr<const Symbols>& symbols() {
    static std::shared_ptr<const Symbols> current;
    return current;
}

// Sized in pixels, not points, so text keeps its proportion to the fixed insets and heights below.
// The family is the application's default.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// The tile keeps the tint it was made with; only the symbol is drawn in white.
class Tile : public QWidget {
public:
    Tile(const QString& symbol, const QColor& tint, int side) : tint_(tint), side_(side) {
        setFixedSize(side, side);
        const QIcon icon = symbolIcon(symbol);
        if (!icon.isNull()) {
            // The symbol takes half the tile: 11 for a side of 22, 20 for a side of 40. A side of
            // 1 would round down to 0, so 1 is the floor.
            const int imageSide = std::max(1, static_cast<int>(side * 0.5));
            QPixmap source = icon.pixmap(imageSide, imageSide);
            if (!source.isNull()) {
                // A template image: its shape, in white.
                QImage white = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QPainter p(&white);
                // SourceIn replaces the colour but scales it by the alpha already there, so a
                // half-transparent edge pixel becomes half-transparent white and the outline stays
                // smooth.
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(white.rect(), Qt::white);
                // Ends before the assignment: copying a QImage that still has an active painter
                // makes a deep copy instead of sharing the pixels.
                p.end();
                image_ = white;
            }
        }
        // False when the lookup gave no icon or no pixmap; the tile then paints its tint alone.
        setProperty("hasSymbol", !image_.isNull());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double radius = side_ * 0.26;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        p.fillPath(path, tint_);
        if (!image_.isNull()) {
            // Logical size, not pixels: a 22-pixel image with a device pixel ratio of 2 counts as
            // 11, so it stays centred at half the tile on dense screens.
            const QSizeF size = image_.deviceIndependentSize();
            const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
            p.drawImage(target, image_);
        }
    }

private:
    QColor tint_;
    int side_;
    QImage image_;
};

} // namespace

// Both variants are white and differ only in opacity, so what lies behind the card shows through.
const ThemedColor& cardFill() {
    static const ThemedColor color = ThemedColor::themed(QColor::fromRgbF(1, 1, 1, 0.045f), QColor::fromRgbF(1, 1, 1, 0.78f));
    return color;
}

const ThemedColor& cardLine() {
    static const ThemedColor color = ThemedColor::ink(0.08);
    return color;
}

void setSymbols(std::shared_ptr<const Symbols> table) { symbols() = std::move(table); }

// An installed table answers alone: a null icon from it is not looked up again in the icon theme.
QIcon symbolIcon(const QString& symbol) { return symbols() ? symbols()->icon(symbol) : QIcon::fromTheme(symbol); }

QWidget* spacer() {
    auto* view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return view;
}

QLabel* note(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(systemFont(11));
    // A palette role instead of a fixed colour, so the text follows palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setMaximumWidth(540);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return label;
}

// The vertical insets add 18, so content up to 24 high leaves the row at its minimum of 42, while
// content 30 high makes it 48.
ThemedStackView* wrap(const std::vector<QWidget*>& views) {
    auto* row = new ThemedStackView(Qt::Horizontal);
    row->setSpacing(10);
    row->setEdgeInsets(9, 14, 9, 14);
    row->setMinimumHeight(42);
    for (QWidget* view : views) row->addArrangedSubview(view, Qt::AlignVCenter);
    return row;
}

// The first view, leading or spacer, expands and thereby pushes the buttons to the trailing end.
ThemedStackView* actions(const std::vector<QWidget*>& buttons, QWidget* leading) {
    std::vector<QWidget*> views;
    if (leading) {
        // The leading view (a folder path, a status line) takes the room the buttons leave.
        leading->setSizePolicy(QSizePolicy::Expanding, leading->sizePolicy().verticalPolicy());
        views.push_back(leading);
    } else {
        views.push_back(spacer());
    }
    views.insert(views.end(), buttons.begin(), buttons.end());
    return wrap(views);
}

QWidget* tile(const QString& symbol, const QColor& tint, int side) { return new Tile(symbol, tint, side); }

ThemedStackView* section(const std::optional<QString>& title, QWidget* footer, const std::vector<QWidget*>& rows) {
    auto* card = new ThemedStackView(Qt::Vertical);
    card->setObjectName("settingsCard");
    card->setFill(cardFill());
    card->setCornerRadius(10);
    card->setBorderWidth(1);
    card->setBorder(cardLine());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A separator precedes each row but the first, so three rows put five widgets into the
        // card.
        if (i > 0) {
            // A hairline that starts 14 points in and runs to the card's trailing edge.
            auto* holder = new QWidget;
            auto* holderLayout = new QHBoxLayout(holder);
            holderLayout->setContentsMargins(14, 0, 0, 0);
            auto* line = new ThemedView(cardLine());
            line->setObjectName("settingsSeparator");
            line->setFixedHeight(1);
            holderLayout->addWidget(line);
            // The holder is pinned as well as the line, so spare height in the card cannot widen
            // the gap between rows.
            holder->setFixedHeight(1);
            card->addArrangedSubview(holder);
        }
        card->addArrangedSubview(rows[i]);
    }
    // Without rows the card has no content to give it height; 2 leaves room for the border of 1 at
    // top and bottom.
    if (rows.empty()) card->setMinimumHeight(2);

    auto* stack = new ThemedStackView(Qt::Vertical);
    stack->setSpacing(8);
    if (title) {
        auto* label = new QLabel(*title);
        label->setObjectName("settingsSectionTitle");
        label->setFont(systemFont(13, QFont::DemiBold));
        stack->addArrangedSubview(label, Qt::AlignLeading);
    }
    stack->addArrangedSubview(card);
    if (footer) {
        // Minimum makes the footer's size hint its least height, so a tight layout cannot squeeze
        // it and cut off text. The width policy stays the caller's.
        footer->setSizePolicy(footer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        auto* holder = new QWidget;
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(4, 0, 0, 0);
        holderLayout->addWidget(footer);
        stack->addArrangedSubview(holder);
    }
    return stack;
}

ThemedStackView* page(const Item& item, const std::vector<QWidget*>& sections) {
    auto* title = new QLabel(item.title);
    title->setObjectName("settingsPageTitle");
    title->setFont(systemFont(20, QFont::Bold));
    auto* subtitle = new QLabel(item.subtitle);
    subtitle->setObjectName("settingsPageSubtitle");
    subtitle->setWordWrap(true);
    // Set before the width is measured below, because fontMetrics follows the label's current
    // font.
    subtitle->setFont(systemFont(12));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    // Cap and floor work together: a subtitle measuring 300 gets a minimum of 304, while one
    // measuring 700 gets 480 for both and wraps at that width.
    subtitle->setMaximumWidth(480);
    // As wide as its text up to 480: a wrapping label left to its own guess breaks into a narrow
    // column whose height the taller scripts overflow.
    subtitle->setMinimumWidth(std::min(480, subtitle->fontMetrics().horizontalAdvance(item.subtitle) + 4));

    auto* text = new ThemedStackView(Qt::Vertical);
    text->setSpacing(2);
    text->addArrangedSubview(title, Qt::AlignLeading);
    text->addArrangedSubview(subtitle, Qt::AlignLeading);

    auto* header = new ThemedStackView(Qt::Horizontal);
    header->setSpacing(12);
    header->addArrangedSubview(tile(item.symbol, item.tint, 40), Qt::AlignVCenter);
    header->addArrangedSubview(text, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps tile and text together at the leading edge.
    header->boxLayout()->addStretch(1);

    auto* pageStack = new ThemedStackView(Qt::Vertical);
    pageStack->setSpacing(22);
    pageStack->addArrangedSubview(header);
    // Replaces the general 22 below the header only; the sections keep 22 between them.
    pageStack->setCustomSpacing(26, header);
    for (QWidget* s : sections) pageStack->addArrangedSubview(s);
    return pageStack;
}

} // namespace korvessa::SettingsForm

namespace korvessa {

// The layout makes the page a child, so it is destroyed with this widget. The stretch takes spare
// height that would otherwise go to the page; a null page leaves just the stretch.
SettingsPageDocument::SettingsPageDocument(QWidget* page, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (page) layout->addWidget(page);
    layout->addStretch(1);
}

} // namespace korvessa
