#include "Korvessa/Web/WebElementStrip.hpp"

#include "Korvessa/Web/WebElementDesk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvessa {

WebElementStrip::WebElementStrip(WebElementDesk& desk, QWidget* parent) : QWidget(parent), desk_(desk) {
    setObjectName("webElementStrip");
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
    rebuild();
}

std::string WebElementStrip::titleOf(const std::string& slotID) {
    const std::string number = slotID.size() > 4 ? slotID.substr(4) : std::string();
    if (number.empty() || number == "1") return L10n::t("source.web.video");
    return QString::fromStdString(L10n::t("source.web.video.n")).replace("%d", QString::fromStdString(number)).toStdString();
}

void WebElementStrip::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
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
        column->addLayout(heading);
        column->addWidget(site);
        column->addWidget(reselect);
        rows_->addWidget(tile);
        const std::string id = record.id;
        connect(remove, &QPushButton::clicked, this, [this, id] {
            if (onRemove) onRemove(id);
        });
        connect(reselect, &QPushButton::clicked, this, [this, id] {
            if (onReselect) onReselect(id);
        });
    }
}

} // namespace korvessa
