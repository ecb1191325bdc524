/*
 * Paints one nameplate at small size and reports where each part landed. Pictures come from the
 * installed SceneNameplates, laid out on the virtual canvas and mapped into the view over a drawn
 * backdrop. An entrance still under way draws the pictures of its moment; one that has ended, or
 * none at all, draws the still ones. The installed pointer is shared by the whole process and not
 * owned here, so it must be cleared before its object goes away.
 */
#include "KorvessaCore/People/PlatePaint.hpp"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"

namespace korvessa::PlatePaint {

namespace {

SceneNameplates*& installed() {
    static SceneNameplates* plates = nullptr;
    return plates;
}

// A list searched in order, not a map, keeps the order of first drawing; a name seen again widens
// its rectangle in place.
void record(PartMap& parts, const std::string& name, const QRectF& rect) {
    for (auto& [part, r] : parts)
        if (part == name) {
            r = r.united(rect);
            return;
        }
    parts.emplace_back(name, rect);
}

} // namespace

// The pointer looks into `parts`, so it must not outlive the list or be kept while the list grows.
const QRectF* find(const PartMap& parts, const std::string& name) {
    for (const auto& [part, r] : parts)
        if (part == name) return &r;
    return nullptr;
}

void setNameplates(SceneNameplates* nameplates) { installed() = nameplates; }
SceneNameplates* nameplates() { return installed(); }

QSizeF canvas(bool tall) { return tall ? QSizeF(720, 1280) : QSizeF(1280, 720); }

QRectF fitted(const QRectF& bounds, bool tall) {
    const double aspect = tall ? 9.0 / 16.0 : 16.0 / 9.0;
    // Takes the full width first and falls back to the full height: bounds of 400 by 400 give 400
    // by 225, bounds of 400 by 180 give 320 by 180.
    double w = bounds.width(), h = w / aspect;
    if (h > bounds.height()) {
        h = bounds.height();
        w = aspect * h;
    }
    return QRectF(bounds.center().x() - w / 2, bounds.center().y() - h / 2, w, h);
}

Person sampled(const Person& person) {
    if (person.hasContent()) return person;
    Person p = person;
    p.name = L10n::t("nameplate.sample.name");
    p.title = L10n::t("nameplate.sample.title");
    return p;
}

PartMap paint(QPainter& painter, const Person& person, const QRectF& rect, bool tall, const std::string& idPrefix,
              std::optional<double> elapsed, const std::function<void()>& onFinished) {
    PartMap parts;
    // An inactive painter ends the call without onFinished, even for a run whose time is up.
    if (!painter.isActive()) return parts;
    const Person shown = sampled(person);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, 6, 6);
    painter.setClipPath(clip, Qt::IntersectClip);

    QLinearGradient backdrop(rect.center().x(), rect.top(), rect.center().x(), rect.bottom());
    backdrop.setColorAt(0, QColor::fromRgbF(0.22f, 0.27f, 0.36f));
    backdrop.setColorAt(1, QColor::fromRgbF(0.07f, 0.09f, 0.14f));
    painter.fillRect(rect, backdrop);
    // The bust scales with the shorter side. In a 320 by 180 view s is 36: the head is 36 wide and
    // its lowest point touches the centre, the shoulders are a circle of 90 whose lowest 21.6 fall
    // below the edge and are cut by the clip.
    const double s = 0.2 * std::min(rect.width(), rect.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.1f));
    painter.drawEllipse(QRectF(rect.center().x() - s / 2, rect.center().y() - s, s, s));
    painter.drawEllipse(QRectF(rect.center().x() - 1.25 * s, rect.bottom() + 0.6 * s - 2.5 * s, 2.5 * s, 2.5 * s));

    const QSizeF c = canvas(tall);
    const Size size {c.width(), c.height()};
    // On a 1280 by 720 canvas shown in a 640 by 360 view at the origin, a picture with y 72 and
    // height 144 gets its top at 360 - 216 / 720 * 360 = 252 and a height of 72.
    auto draw = [&](const QImage& image, const Rect& f, const std::string& part, double alpha) {
        // Canvas pictures are y up, the view y down.
        QRectF target(rect.left() + f.x / c.width() * rect.width(), rect.bottom() - (f.y + f.height) / c.height() * rect.height(),
                      f.width / c.width() * rect.width(), f.height / c.height() * rect.height());
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(alpha);
        painter.drawImage(target, image);
        painter.restore();
        record(parts, part, target);
    };
    // Stays true when no moment is given or no source is installed; a run still under way is what
    // turns it false and holds back the still pictures below.
    bool finished = true;
    if (auto* plates = installed(); plates && elapsed) {
        auto run = plates->nameplateRehearsal(shown, size, idPrefix, *elapsed);
        finished = run.finished;
        if (!finished)
            for (const auto& p : run.pictures) draw(p.image, p.rect, p.part, p.alpha);
        else if (onFinished)
            onFinished();
    } else if (elapsed && onFinished) {
        onFinished();  // nothing to rehearse counts as finished at once
    }
    // Reached in the same pass as the run's end, so that frame shows the finished nameplate and
    // not a bare backdrop.
    if (auto* plates = installed(); plates && finished)
        for (const auto& p : plates->nameplatePictures(shown, size, idPrefix)) draw(p.image, p.rect, p.part, 1);
    painter.restore();
    return parts;
}

bool moves(const Person& person, bool tall, const std::string& idPrefix) {
    auto* plates = installed();
    if (!plates) return false;
    const QSizeF c = canvas(tall);
    return plates->nameplateMoves(person, Size {c.width(), c.height()}, idPrefix);
}

} // namespace korvessa::PlatePaint
