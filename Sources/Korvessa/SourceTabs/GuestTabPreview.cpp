#include "Korvessa/SourceTabs/GuestTabPreview.hpp"

#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa {
namespace {

// A BGRA picture as a card-sized pixmap; other formats show nothing.
QPixmap guestCardPixmap(const PixelBuffer& picture, QSize size) {
    if (!picture || picture.format() != PixelFormat::bgra || picture.width() <= 0 || picture.height() <= 0) return {};
    const auto bytes = picture.plane(0);
    const QImage image(bytes.data(), picture.width(), picture.height(), static_cast<qsizetype>(picture.bytesPerRow(0)),
                       QImage::Format_ARGB32_Premultiplied);
    return QPixmap::fromImage(image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
}

} // namespace

GuestTabPreviewCard::GuestTabPreviewCard(std::string slot, QWidget* parent)
    : QFrame(parent), slot_(std::move(slot)), picture_(new QLabel(this)), name_(new QLabel), status_(new QWidget(this)) {
    setFixedSize(156, 98);
    setStyleSheet("GuestTabPreviewCard { background: black; border-radius: 7px; }");
    picture_->setGeometry(0, 0, 156, 98);
    picture_->setAlignment(Qt::AlignCenter);
    auto* footer = new QWidget(this);
    footer->setObjectName("footer");
    footer->setGeometry(0, 80, 156, 18);
    footer->setStyleSheet("background: rgba(0, 0, 0, 158);");
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(5, 0, 5, 0);
    footerLayout->addWidget(name_);
    QFont font = name_->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    name_->setFont(font);
    name_->setObjectName("name");
    name_->setStyleSheet("color: white; background: transparent;");
    status_->setGeometry(6, 6, 10, 10);
    status_->setObjectName("stateDot");
    // The dot stands off any picture under it on a faint shadow.
    auto* shadow = new QGraphicsDropShadowEffect(status_);
    shadow->setColor(QColor(0, 0, 0, 115));
    shadow->setBlurRadius(2);
    shadow->setOffset(0, 0);
    status_->setGraphicsEffect(shadow);
}

void GuestTabPreviewCard::update(const std::string& name, bool live, bool muted, const PixelBuffer& picture) {
    const QString shown = QString::fromStdString(name.empty() ? slot_ : name);
    name_->setText(name_->fontMetrics().elidedText(shown, Qt::ElideRight, width() - 10));
    name_->setProperty("fullName", shown);
    const ThemedColor dot = live ? SystemColors::green() : muted ? SystemColors::orange() : SystemColors::tertiaryLabel();
    followAppearance(status_, [status = status_, dot] {
        status->setStyleSheet(QString("background: %1; border-radius: 5px;").arg(dot.resolve(status).name(QColor::HexArgb)));
    });
    setToolTip(shown);
    setPicture(picture);
    name_->show();
}

void GuestTabPreviewCard::setCardWidth(int width) {
    if (width == this->width()) return;
    setFixedWidth(width);
    picture_->setGeometry(0, 0, width, height());
    if (auto* footer = findChild<QWidget*>("footer", Qt::FindDirectChildrenOnly)) footer->setGeometry(0, 80, width, 18);
    const QString shown = name_->property("fullName").toString();
    name_->setText(name_->fontMetrics().elidedText(shown, Qt::ElideRight, width - 10));
}

void GuestTabPreviewCard::setPicture(const PixelBuffer& picture) {
    const QPixmap pixmap = guestCardPixmap(picture, size());
    if (pixmap.isNull()) picture_->clear();
    else picture_->setPixmap(pixmap);
}

void GuestTabPreviewCard::setNameShown(bool shown) { name_->setVisible(shown); }

QString GuestTabPreviewCard::name() const { return name_->property("fullName").toString(); }

bool GuestTabPreviewCard::hasPicture() const { return !picture_->pixmap().isNull(); }

void GuestTabPreviewCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onSelect(slot_);
    QFrame::mouseReleaseEvent(event);
}

GuestTabPreview::GuestTabPreview(QWidget* parent) : QFrame(parent), stack_(new QHBoxLayout(this)) {
    setObjectName("guestTabPreview");
    setStyleSheet("#guestTabPreview { background: rgba(40, 40, 44, 230); border-radius: 12px;"
                  " border: 1px solid rgba(255, 255, 255, 40); }");
    stack_->setContentsMargins(6, 6, 6, 6);
    stack_->setSpacing(5);
    applyLanguage();
    hide();
}

void GuestTabPreview::applyLanguage() { setToolTip(QString::fromStdString(L10n::t("source.tip.guest"))); }

bool GuestTabPreview::shows(const Facts& facts) {
    return facts.guestTab >= 0 && facts.guestTab != facts.shownTab && facts.session && facts.members > 0;
}

void GuestTabPreview::update(const std::vector<ProgramGuest>& members,
                             const std::function<PixelBuffer(const std::string&)>& frameFor) {
    std::vector<std::string> ids;
    for (const ProgramGuest& guest : members) ids.push_back(guest.id);
    // Cards of guests who left go; the others keep their place in the new order.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            cardLinks_.erase(it->first);
            delete it->second.data();
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    for (const ProgramGuest& guest : members) {
        QPointer<GuestTabPreviewCard>& card = cards_[guest.id];
        if (!card) {
            card = new GuestTabPreviewCard(guest.id, this);
            cardLinks_[guest.id] = card->onSelect.connect([this](const std::string& slot) { onSelect(slot); });
        }
        stack_->removeWidget(card);
        stack_->addWidget(card);
        card->setCardWidth(GuestTabPreviewCard::widthFor(members.size()));
        card->update(guest.name, guest.live, guest.muted, frameFor ? frameFor(guest.id) : PixelBuffer {});
    }
    orderedSlots_ = std::move(ids);
    adjustSize();
}

void GuestTabPreview::setPicture(const std::string& slot, const PixelBuffer& picture) {
    GuestTabPreviewCard* found = card(slot);
    if (!found) return;
    found->setPicture(picture);
    // A live picture speaks for itself; the name comes back with the next update.
    found->setNameShown(!found->hasPicture());
}

GuestTabPreviewCard* GuestTabPreview::card(const std::string& slot) const {
    const auto found = cards_.find(slot);
    return found == cards_.end() ? nullptr : found->second.data();
}

} // namespace korvessa
