#pragma once
// Binds the document pane's controls (slide buttons and number, find, framing, thumbnails,
// notes, status line, document tabs) to the document sessions. Main thread.

#include "Platform/Signal.hpp"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace korvessa {

class DeckDocuments;
class DeckThumbnailRail;
class SourceShapeSwitch;
class SourceTabStrip;

struct DocumentPaneControls {
    QWidget* host = nullptr;       // where the document shows
    QBoxLayout* pane = nullptr;    // the pane's column: the find bar goes above the body
    QBoxLayout* body = nullptr;    // the body row: the recent-documents rail goes first
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QPushButton* find = nullptr;
    QPushButton* thumbnailsButton = nullptr;
    QPushButton* zoomOut = nullptr;
    QPushButton* zoomIn = nullptr;
    QPushButton* reset = nullptr;
    QLineEdit* slideField = nullptr;
    QLabel* slideTotal = nullptr;
    QLabel* status = nullptr;
    QPlainTextEdit* notes = nullptr;
    QWidget* notesColumn = nullptr;
    DeckThumbnailRail* thumbnails = nullptr;
    SourceTabStrip* tabs = nullptr;
    QPushButton* notesSmaller = nullptr;
    QPushButton* notesLarger = nullptr;
    SourceShapeSwitch* shape = nullptr;  // shows the loaded document's shape
};

// The connections it makes end with what it hands back: the pane's owner keeps them.
[[nodiscard]] Connections bindDocumentPane(DeckDocuments& documents, const DocumentPaneControls& controls);

} // namespace korvessa
