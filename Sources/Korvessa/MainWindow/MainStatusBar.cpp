#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace korvessa {

MainStatusBar::MainStatusBar(QWidget* parent)
    : ThemedView(AppChrome::barFill(), std::nullopt, 0, 0, parent),
      message_(new QLabel),
      icon_(new QLabel),
      format_(new QLabel),
      dimTimer_(new QTimer(this)) {
    setFixedHeight(24);
    dimTimer_->setSingleShot(true);
    dimTimer_->setInterval(dimAfterMs);
    connect(dimTimer_, &QTimer::timeout, this, [this] {
        dimmed_ = true;
        paintMessage();
    });

    auto* hairline = new ThemedView(ThemedColor::ink(0.07), std::nullopt, 0, 0);
    hairline->setFixedHeight(1);

    followAppearance(icon_, [icon = icon_] {
        const QIcon info = themedSymbol("info.circle", SystemColors::secondaryLabel());
        if (!info.isNull()) icon->setPixmap(info.pixmap(10, 10));
    });
    icon_->setHidden(true);

    message_->setFont(AppChrome::font(11));
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    message_->setTextFormat(Qt::PlainText);
    message_->setObjectName("statusMessage");

    format_->setFont(AppChrome::monospacedDigitFont(11, QFont::Medium));
    format_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    format_->setObjectName("statusFormat");
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(6);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(message_, 1, Qt::AlignVCenter);
    row->addWidget(format_, 0, Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(hairline);
    layout->addLayout(row, 1);
    paintMessage();
}

void MainStatusBar::show(const QString& text) {
    said_.reset();
    setLine(text);
    dimmed_ = false;
    paintMessage();
    dimTimer_->start();
}

void MainStatusBar::show(const StatusText& text) {
    show(text.render());
    said_ = text;
}

void MainStatusBar::end(std::string_view key) {
    if (!said_ || !said_->says(key)) return;
    std::erase_if(said_->parts, [&](const StatusText::Part& part) { return part.key == key; });
    if (said_->parts.empty()) said_.reset();
    setLine(said_ ? said_->render() : QString());
}

void MainStatusBar::relocalise() {
    if (said_) setLine(said_->render());
    else setLine({});
}

void MainStatusBar::setLine(const QString& text) {
    QString line = text;
    line.replace('\n', ' ');
    message_->setText(line);
    message_->setToolTip(line);
    icon_->setHidden(line.isEmpty());
}

void MainStatusBar::setFormat(int width, int height, int fps) {
    format_->setText(QString::fromStdString(L10n::leftToRight(QStringLiteral("%1×%2 · %3 fps").arg(width).arg(height).arg(fps).toStdString())));
}

void MainStatusBar::paintMessage() {
    setThemedInk(format_, SystemColors::tertiaryLabel());
    setThemedInk(message_, dimmed_ ? SystemColors::secondaryLabel() : SystemColors::label());
}

} // namespace korvessa
