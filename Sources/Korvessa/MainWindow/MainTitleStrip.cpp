#include "Korvessa/MainWindow/MainTitleStrip.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Guest/Sources/GuestEntry.hpp"
#include "Korvessa/StudioKit/LiveBadge.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <algorithm>

namespace korvessa {

MainTitleStrip::MainTitleStrip(QWidget* parent)
    : ThemedView(AppChrome::barFill(), std::nullopt, 0, 0, parent),
      camera(new LiveBadge),
      record(new LiveBadge),
      stream(new LiveBadge),
      guest(new QPushButton),
      title_(new QLabel) {
    setFixedHeight(40);
    title_->setParent(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::RichText);
    title_->setObjectName("titleStripTitle");

    guest->setIcon(QIcon(QPixmap::fromImage(GuestEntry::logo())));
    guest->setIconSize(QSize(28, 28));
    guest->setFlat(true);
    guest->setFixedSize(34, 34);
    guest->setFocusPolicy(Qt::NoFocus);
    guest->setToolTip(QString::fromStdString(L10n::t("guest.join.tip")));
    guest->setAccessibleName(guest->toolTip());
    connect(guest, &QPushButton::clicked, this, [this] {
        onGuest();
    });

    badges_ = new QHBoxLayout;
    badges_->setSpacing(8);
    badges_->addWidget(camera);
    badges_->addWidget(record);
    badges_->addWidget(stream);
    badges_->addWidget(guest);
    // A badge that shows or hides moves the title's room.
    for (QWidget* badge : {static_cast<QWidget*>(camera), static_cast<QWidget*>(record), static_cast<QWidget*>(stream)})
        badge->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->addStretch(1);
    layout->addLayout(badges_);
    placeTitle();
}

// The title is centred on the whole strip, 90 points clear of the leading edge and 12 clear
// of the badges: it takes the same inset on both sides.
void MainTitleStrip::placeTitle() {
    const int beside = 12 + badges_->sizeHint().width() + 12;
    const int inset = std::max(90, beside);
    title_->setGeometry(inset, 0, std::max(0, width() - 2 * inset), height());
}

void MainTitleStrip::resizeEvent(QResizeEvent* event) {
    ThemedView::resizeEvent(event);
    placeTitle();
}

bool MainTitleStrip::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::LayoutRequest) placeTitle();
    return ThemedView::eventFilter(watched, event);
}

void MainTitleStrip::setTitle(const QString& title, const QString& scene) {
    const QString label = SystemColors::label().resolve(this).name(QColor::HexArgb);
    const QString secondary = SystemColors::secondaryLabel().resolve(this).name(QColor::HexArgb);
    QString html = QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>").arg(label, title.toHtmlEscaped());
    if (!scene.isEmpty())
        html += QStringLiteral("<span style=\"font-weight:400; color:%1\">&nbsp;&nbsp;—&nbsp;&nbsp;%2</span>")
                    .arg(secondary, scene.toHtmlEscaped());
    title_->setText(html);
    title_->setToolTip(scene.isEmpty() ? title : title + QStringLiteral("  —  ") + scene);
}

MainTitleStrip::DoubleClick MainTitleStrip::doubleClickAction() {
    const auto value = UserDefaults::standard().string(doubleClickActionKey).value_or("Maximize");
    if (value == "Minimize") return DoubleClick::minimize;
    if (value == "None") return DoubleClick::none;
    return DoubleClick::zoom;
}

void MainTitleStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    ThemedView::mousePressEvent(event);
}

void MainTitleStrip::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget* top = window();
    if (!top || top == this) return ThemedView::mouseDoubleClickEvent(event);
    switch (doubleClickAction()) {
    case DoubleClick::minimize: top->showMinimized(); break;
    case DoubleClick::none: break;
    case DoubleClick::zoom: top->isMaximized() ? top->showNormal() : top->showMaximized(); break;
    }
}

} // namespace korvessa
