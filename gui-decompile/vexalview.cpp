#include "vexalview.h"

#include <QFontDatabase>

TextPaneView::TextPaneView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A listing of a large program is long: keep layout cheap.
    setUndoRedoEnabled(false);
}

void TextPaneView::showText(const QString& text) {
    setPlainText(text);
    moveCursor(QTextCursor::Start);
}

CVexalView::CVexalView(QWidget* parent) : TextPaneView(parent) { setObjectName("listingView"); }
