/*
 * Shows one tile for each record of the desk, with a title, site label, preview and two buttons.
 * rebuild creates the tiles and fills previews_, the map from slot id to preview widget;
 * refreshPreviews then hands pictures to those widgets through showSlots. Fresh tiles have no
 * picture, so a refresh has to follow a rebuild before they show one. Button clicks leave as
 * onRemove and onReselect with the slot id, and the desk itself is only read here.
 */
#include "Korvessa/Web/WebElementStrip.hpp"

#include "Korvessa/Web/WebElementDesk.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace korvessa {

WebElementPicture::WebElementPicture(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 90);
    label_ = new QLabel(QString::fromStdString(L10n::t("web.element.empty")), this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet("color: white; background: transparent;");
    QFont font = label_->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
}

void WebElementPicture::show(std::optional<SourceFrame> picture, Rect crop) {
    // Turns a frame without pixels into no picture at all. paintEvent relies on this: when
    // picture_ is set, its buffer has at least one pixel each way.
    if (picture && (!picture->buffer || picture->buffer.width() < 1 || picture->buffer.height() < 1)) picture.reset();
    picture_ = std::move(picture);
    // The small floor keeps an empty crop from producing a source of zero width or height.
    crop_ = {crop.x, crop.y, std::max(crop.width, 0.0005), std::max(crop.height, 0.0005)};
    // The text is fetched again on each call, so a language change shows with the next picture
    // update.
    label_->setText(QString::fromStdString(L10n::t("web.element.empty")));
    label_->setVisible(!picture_);
    update();
}

void WebElementPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The label sits in no layout, so it has to be stretched over the well by hand.
    label_->setGeometry(rect());
}

void WebElementPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath round;
    round.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(round, Qt::black);
    if (!picture_) return;
    const PixelBuffer& buffer = picture_->buffer;
    // Wraps the buffer without a copy; picture_ keeps the pixels alive while the image is in use.
    const QImage image(buffer.plane(0).data(), buffer.width(), buffer.height(), static_cast<qsizetype>(buffer.bytesPerRow(0)),
                       QImage::Format_ARGB32_Premultiplied);
    // The crop's own aspect, fitted into the well.
    const Rect& c = crop_;
    // Flips the crop from a bottom-left to a top-left origin. In a 1000 by 800 picture, {0.1, 0.5,
    // 0.4, 0.25} gives x 100, y (1 - 0.5 - 0.25) * 800 = 200, 400 by 200, so the aspect to fit is
    // 2.
    const QRectF source(c.x * image.width(), (1 - c.y - c.height) * image.height(), c.width * image.width(), c.height * image.height());
    const Rect fitted = CameraFraming::videoRect(source.width() / std::max(source.height(), 1.0), {0, 0, static_cast<double>(width()),
                                                                                                 static_cast<double>(height())});
    painter.setClipPath(round);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(fitted.x, fitted.y, fitted.width, fitted.height), image, source);
}

// Keeps a reference to the desk, which must therefore outlive the strip.
WebElementStrip::WebElementStrip(WebElementDesk& desk, QWidget* parent) : QWidget(parent), desk_(desk) {
    setObjectName("webElementStrip");
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
    rebuild();
}

std::string WebElementStrip::titleOf(const std::string& slotID) {
    int number = 0;
    // The offset is capped at the length, so an id shorter than the prefix gives an empty range
    // instead of reading past its end.
    const char* digits = slotID.data() + std::min<std::size_t>(slotID.size(), 4);
    const char* end = slotID.data() + slotID.size();
    const auto read = std::from_chars(digits, end, number);
    // Only "elem" followed by nothing but a number above 1 gets a numbered title. "elem2" gives 2;
    // "elem", "elem1", "elem2x" and a number too large for int all fall back to the plain title.
    if (slotID.rfind("elem", 0) != 0 || read.ec != std::errc() || read.ptr != end || number <= 1) return L10n::t("source.web.video");
    return L10n::t("source.web.video.n", number);
}

void WebElementStrip::rebuild() {
    // Cleared first because its pointers belong to the tiles about to go.
    previews_.clear();
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // takeAt hands over the layout item but not its widget, so both need deleting. The widget
        // goes later because a listener of onRemove may rebuild while the clicked button of that
        // very tile is still delivering its signal.
        if (QWidget* tile = item->widget()) tile->deleteLater();
        delete item;
    }
    for (const WebElementRecord& record : desk_.records()) {
        auto* tile = new QWidget;
        tile->setObjectName(QString::fromStdString("elementTile." + record.id));
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(6, 6, 6, 6);
        auto* heading = new QHBoxLayout;
        auto* title = new QLabel(QString::fromStdString(titleOf(record.id)));
        auto* remove = new QPushButton(QString::fromStdString(L10n::t("web.element.remove")));
        remove->setObjectName("remove");
        heading->addWidget(title, 1);
        heading->addWidget(remove);
        auto* site = new QLabel(QString::fromStdString(record.label));
        site->setToolTip(QString::fromStdString(record.selector));
        auto* reselect = new QPushButton(QString::fromStdString(L10n::t("web.element.reselect")));
        reselect->setObjectName("reselect");
        auto* preview = new WebElementPicture;
        preview->setObjectName("preview");
        previews_[record.id] = preview;
        column->addLayout(heading);
        column->addWidget(site);
        column->addWidget(preview);
        column->addWidget(reselect);
        rows_->addWidget(tile);
        // Copied into the handlers because the record reference is not valid beyond this loop, and
        // a listener may drop the record while it runs.
        const std::string id = record.id;
        connect(remove, &QPushButton::clicked, this, [this, id] {
            onRemove(id);
        });
        connect(reselect, &QPushButton::clicked, this, [this, id] {
            onReselect(id);
        });
    }
}

// Null for a slot without a tile. The pointer holds only until the next rebuild.
WebElementPicture* WebElementStrip::preview(const std::string& slotID) const {
    const auto found = previews_.find(slotID);
    return found == previews_.end() ? nullptr : found->second;
}

void WebElementStrip::refreshPreviews(const std::optional<SourceFrame>& page, const std::string& shownHost) {
    showSlots(desk_, previews_, page, shownHost);
}

// Chooses a source for each record: its feed first, then the page picture through its crop,
// otherwise none. Records without a widget in the map are skipped, so a caller can pass pictures
// for just some slots.
void WebElementStrip::showSlots(const WebElementDesk& desk, const std::map<std::string, WebElementPicture*>& pictures,
                                const std::optional<SourceFrame>& page, const std::string& pageHost) {
    const auto feeds = desk.feedPictures();
    for (const WebElementRecord& record : desk.records()) {
        const auto found = pictures.find(record.id);
        WebElementPicture* picture = found == pictures.end() ? nullptr : found->second;
        if (!picture) continue;
        if (const auto feed = feeds.find(record.id); feed != feeds.end()) {
            picture->show(feed->second);
            continue;
        }
        // Only the site's own page holds the element.
        const auto crop = desk.previewCrop(record.id);
        // A crop measured on one site would cut an unrelated region out of another, hence the host
        // check. composed joins the crop with the one the page frame already carries.
        if (page && record.host == pageHost && crop)
            picture->show(page, ShowCompositor::composed(page->crop, *crop));
        else
            picture->show(std::nullopt);
    }
}

} // namespace korvessa
