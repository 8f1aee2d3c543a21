#include "vexalview2.h"

#include "highlighters.h"

CVexalView2::CVexalView2(QWidget* parent) : TextPaneView(parent) {
    setObjectName("cView");
    new CHighlighter(document());
}
