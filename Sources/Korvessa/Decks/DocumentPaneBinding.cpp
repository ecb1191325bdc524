#include "Korvessa/Decks/DocumentPaneBinding.hpp"

#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/DeckThumbnailRail.hpp"
#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <cmath>

namespace korvessa {

namespace {

// Holds the document view in the document's shape: as large as fits, centred across, at the top.
class SlideAspectBox final : public QWidget {
public:
    explicit SlideAspectBox(QWidget* content) : content_(content) {
        setSizePolicy(content->sizePolicy());
        setMinimumHeight(content->minimumHeight());
    }
    // Once the box stands where the content stood in its layout.
    void adopt() {
        content_->setMinimumHeight(0);
        content_->setParent(this);
        content_->show();
        place();
    }
    void setAspect(double aspect) {
        aspect_ = aspect > 0.1 ? aspect : 16.0 / 9.0;
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() {
        if (!content_) return;
        double w = width(), h = w / aspect_;
        if (h > height()) {
            h = height();
            w = h * aspect_;
        }
        content_->setGeometry(int(std::lround((width() - w) / 2)), 0, int(std::lround(w)), int(std::lround(h)));
    }
    QPointer<QWidget> content_;
    double aspect_ = 4.0 / 3.0;
};

// The open deck's thumbnails, laid out off the main thread as they come into the rail's reach.
struct DocumentThumbnails final : DeckThumbnailSource {
    explicit DocumentThumbnails(DeckDocuments& documents) : documents(documents) {}
    Making making() const override { return Making::offMainThread; }
    void request(int index, int width, std::function<void(std::optional<QImage>)> done) const override {
        documents.requestThumbnail(index, width, std::move(done));
    }
    DeckDocuments& documents;
};

// The segment of the shape nearest the loaded document's, with "Loaded <shape>" as its tip; as
// built (its first segment, the general tip) without a document.
void showShape(SourceShapeSwitch& control, std::optional<double> aspect) {
    if (!aspect) {
        control.setSelectedSegment(0);
        control.setToolTip(QString::fromStdString(L10n::t("shape.tip.slide")));
        return;
    }
    const SourceShape shape = SourceShapes::nearest(*aspect);
    for (int i = 0; i < static_cast<int>(std::size(SourceShapes::allCases)); ++i)
        if (SourceShapes::allCases[i] == shape) control.setSelectedSegment(i);
    control.setToolTip(QString::fromStdString(L10n::t("shape.loaded", SourceShapes::label(shape))));
}

void refreshTabs(DeckDocuments& documents, SourceTabStrip* tabs) {
    if (!tabs) return;
    std::vector<SourceTabItem> items;
    for (std::size_t i = 0; i < documents.officeTabs.size(); ++i) {
        const auto& s = *documents.officeTabs[i];
        SourceTabItem item;
        item.id = s.id;
        item.title = s.title;
        item.selected = static_cast<int>(i) == documents.activeOfficeTab;
        item.closable = true;
        items.push_back(item);
    }
    tabs->update(items);
}

} // namespace

Connections bindDocumentPane(DeckDocuments& documents, const DocumentPaneControls& c) {
    Connections links;
    documents.attach(c.host, c.pane, c.body);
    DeckDocuments* d = &documents;
    QObject* context = c.host;
    if (c.previous) QObject::connect(c.previous, &QPushButton::clicked, context, [d] { d->step(-1); });
    if (c.next) QObject::connect(c.next, &QPushButton::clicked, context, [d] { d->step(+1); });
    if (c.find) QObject::connect(c.find, &QPushButton::clicked, context, [d] { d->openFind(); });
    if (c.zoomIn) QObject::connect(c.zoomIn, &QPushButton::clicked, context, [d] { d->zoomSlide(0.8); });
    if (c.zoomOut) QObject::connect(c.zoomOut, &QPushButton::clicked, context, [d] { d->zoomSlide(1.25); });
    if (c.reset) QObject::connect(c.reset, &QPushButton::clicked, context, [d] { d->resetSlideZoom(); });
    links += d->onNotesFont.connect([notes = c.notes](double size) {
        if (notes) notes->setFont(AppChrome::font(size));
    });
    if (c.notes) c.notes->setFont(AppChrome::font(d->notesFontSize()));
    if (c.notesSmaller)
        QObject::connect(c.notesSmaller, &QPushButton::clicked, context, [d] { d->rememberNotesFont(d->notesFontSize() - 2); });
    if (c.notesLarger)
        QObject::connect(c.notesLarger, &QPushButton::clicked, context, [d] { d->rememberNotesFont(d->notesFontSize() + 2); });
    if (c.slideField)
        QObject::connect(c.slideField, &QLineEdit::returnPressed, context, [d, field = c.slideField] {
            bool ok = false;
            const int n = field->text().trimmed().toInt(&ok);
            // Zero, negative and other text are ignored; a slide number ends the editing.
            if (!ok || n < 1) return;
            d->jump(n - 1);
            field->clearFocus();
        });
    if (c.thumbnails) {
        links += c.thumbnails->onSelect.connect([d](int index) { d->jump(index); });
        if (c.thumbnailsButton)
            QObject::connect(c.thumbnailsButton, &QPushButton::clicked, context, [rail = c.thumbnails] {
                rail->setHidden(!rail->isHidden());
                UserDefaults::standard().set("korvessa.office.thumbnails.open", !rail->isHidden());
            });
    }
    // The find keys (Ctrl+F, Ctrl+G, Shift+Ctrl+G) are the Edit menu's: keys of the pane itself
    // would clash with them, and a clash runs neither.
    if (c.tabs) {
        links += c.tabs->onSelect.connect([d, tabs = c.tabs](int index) {
            d->selectTab(index);
            refreshTabs(*d, tabs);
        });
        links += c.tabs->onClose.connect([d, tabs = c.tabs](int index) {
            d->closeTab(index);
            refreshTabs(*d, tabs);
        });
        links += c.tabs->onNew.connect([d, tabs = c.tabs] {
            d->addOfficeTab();
            refreshTabs(*d, tabs);
        });
        links += d->onTitles.connect([d, tabs = c.tabs] { refreshTabs(*d, tabs); });
    }

    links += d->onStatus.connect([status = c.status](const QString& text) {
        if (status) status->setText(text);
    });
    // The notes column stands beside a deck alone.
    const auto showNotesColumn = [d, column = c.notesColumn] {
        if (column) column->setHidden(!(d->activeOfficeSession().isOpen && d->activeOfficeSession().usingKit));
    };
    links += d->onNotes.connect([notes = c.notes, showNotesColumn](const QString& text) {
        if (notes) notes->setPlainText(text);
        showNotesColumn();
    });
    links += d->onSlide.connect([field = c.slideField, total = c.slideTotal, rail = c.thumbnails](int current, int count) {
        if (field) field->setText(current >= 0 && count > 0 ? QString::number(current + 1) : QString());
        if (total) total->setText(count > 0 ? QStringLiteral("/ %1").arg(count) : QString());
        if (rail) rail->setCurrent(current);
    });
    auto showDocument = [d, rail = c.thumbnails, button = c.thumbnailsButton, tabs = c.tabs, shape = QPointer<SourceShapeSwitch>(c.shape),
                         showNotesColumn] {
        refreshTabs(*d, tabs);
        const bool deck = d->activeOfficeSession().usingKit && d->activeOfficeSession().isOpen;
        if (button) button->setHidden(!deck);
        if (shape) showShape(*shape, DeckDocuments::shapeAspect(d->activeOfficeSession()));
        showNotesColumn();
        if (!rail) return;
        // The rail is a deck's, shown as the user left it; nothing stands empty beside a page
        // document or a tab without one.
        rail->setHidden(!deck || !UserDefaults::standard().boolValue("korvessa.office.thumbnails.open", false));
        std::shared_ptr<DeckThumbnailSource> source;
        if (deck) {
            source = std::make_shared<DocumentThumbnails>(*d);
            source->slideCount = d->slideCount();
            const QSizeF size = d->slideSize();
            source->slideWidth = size.width();
            source->slideHeight = size.height();
        } else {
            source = std::make_shared<DeckThumbnailSource>();
        }
        rail->update(source, d->activeOfficeSession().currentSlide());
    };
    links += d->onDocument.connect(showDocument);
    showDocument();

    // The document view takes the document's shape inside the body row.
    if (c.body && c.host && c.body->indexOf(c.host) >= 0) {
        const int stretch = c.body->stretch(c.body->indexOf(c.host));
        auto* box = new SlideAspectBox(c.host);
        box->setObjectName(QStringLiteral("documentAspectBox"));
        delete c.body->replaceWidget(c.host, box);
        c.body->setStretchFactor(box, stretch);
        box->adopt();
        links += d->onAspect.connect([box = QPointer<SlideAspectBox>(box)](double aspect) {
            if (box) box->setAspect(aspect);
        });
        box->setAspect(DeckDocuments::paneAspect(d->activeOfficeSession()));
    }
    return links;
}

} // namespace korvessa
