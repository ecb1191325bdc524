#include "Korvessa/ShowAids/AwayScreen.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>

namespace korvessa::AwayScreen {

namespace {

struct Cached {
    QString key;
    QImage image;
};
std::optional<Cached> cached;

// A cup on its saucer, `point` high, drawn inside (0, 0, 1.2 point, point).
QPainterPath cupSymbol(qreal point) {
    const qreal u = point / 10;
    QPainterPath cup;
    cup.moveTo(1.2 * u, 1.5 * u);
    cup.lineTo(8.2 * u, 1.5 * u);
    cup.lineTo(8.2 * u, 5.6 * u);
    cup.cubicTo(8.2 * u, 7.4 * u, 6.9 * u, 8.1 * u, 4.7 * u, 8.1 * u);
    cup.cubicTo(2.5 * u, 8.1 * u, 1.2 * u, 7.4 * u, 1.2 * u, 5.6 * u);
    cup.closeSubpath();
    QPainterPath handle;
    handle.addEllipse(QRectF(7.2 * u, 2.6 * u, 3.6 * u, 3.4 * u));
    QPainterPath hole;
    hole.addEllipse(QRectF(8.1 * u, 3.4 * u, 1.8 * u, 1.8 * u));
    QPainterPath saucer;
    saucer.addRoundedRect(QRectF(0, 8.7 * u, 12 * u, 1.3 * u), 0.65 * u, 0.65 * u);
    return cup.united(handle.subtracted(hole)).united(saucer);
}

} // namespace

std::string message() {
    const auto saved = UserDefaults::standard().string(messageKey);
    const QString text = saved ? QString::fromStdString(*saved).trimmed() : QString();
    return text.isEmpty() ? L10n::t("away.default") : text.toStdString();
}

bool mutesMic() {
    const auto value = UserDefaults::standard().object(mutesKey);
    return value && value->is_boolean() ? value->get<bool>() : true;
}

std::optional<QImage> card(QSizeF size, const std::string& text) {
    const qreal W = size.width(), H = size.height();
    if (!std::isfinite(W) || !std::isfinite(H) || W <= 2 || H <= 2) return std::nullopt;
    const QString key = QString::number(static_cast<long long>(W)) + QLatin1Char('x') + QString::number(static_cast<long long>(H)) +
                        QLatin1Char('|') + QString::fromStdString(text);
    if (cached && cached->key == key) return cached->image;

    QImage image(QSize(static_cast<int>(std::ceil(W)), static_cast<int>(std::ceil(H))), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(QColor(0, 0, 0, qRound(255 * 0.55)));  // a veil over the scene, not a plate

    const qreal s = H / 1080;
    const QPainterPath symbol = cupSymbol(110 * s);
    const qreal symW = symbol.boundingRect().right(), symH = symbol.boundingRect().bottom();

    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, qRound(76 * s)));
    font.setWeight(QFont::DemiBold);
    const QString message = QString::fromStdString(text);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const qreal textH = QFontMetricsF(font).boundingRect(QRectF(0, 0, 0.8 * W, H), flags, message).height();

    // Symbol, gap and text centred together as one block.
    const qreal top = (H - (symH + 40 * s + textH)) / 2;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate((W - symW) / 2, top);
    painter.fillPath(symbol, QColor(255, 255, 255, qRound(255 * 0.9)));
    painter.resetTransform();
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0.1 * W, top + symH + 40 * s, 0.8 * W, textH), flags, message);
    painter.end();

    cached = Cached {key, image};
    return image;
}

std::string Switch::toggle(const std::function<bool()>& micMuted, const std::function<void(bool)>& setMicMuted) {
    on_ = !on_;
    if (on_) {
        mutedMic_ = false;
        if (mutesMic() && !(micMuted && micMuted())) {
            if (setMicMuted) setMicMuted(true);
            mutedMic_ = true;
        }
        return L10n::t("away.on");
    }
    if (mutedMic_ && setMicMuted) setMicMuted(false);
    mutedMic_ = false;
    return L10n::t("away.off");
}

} // namespace korvessa::AwayScreen
