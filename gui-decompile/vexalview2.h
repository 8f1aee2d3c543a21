#pragma once
#include "vexalview.h"

class CVexalView2 : public TextPaneView {
    Q_OBJECT
public:
    explicit CVexalView2(QWidget* parent = nullptr);
};
