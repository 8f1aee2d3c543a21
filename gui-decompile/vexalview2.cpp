/*
 * Ties C highlighting to a TextPaneView: CHighlighter gets the document, cLineFormats a single
 * line's text.
 */
#include "vexalview2.h"

#include "highlighters.h"

CVexalView2::CVexalView2(QWidget* parent) : TextPaneView(parent) {
    setObjectName("cView");
    setHighlighter(new CHighlighter(document()));
}

QList<QTextLayout::FormatRange> CVexalView2::lineFormats(const QString& text) const { return cLineFormats(text, false); }
