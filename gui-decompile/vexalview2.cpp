#include "vexalview2.h"

CVexalView2::CVexalView2(QWidget* parent) : TextPaneView(parent) { setObjectName("cView"); }
