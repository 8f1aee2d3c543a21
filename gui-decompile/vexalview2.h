#pragma once
#include "vexalview.h"

class CVexalView2 : public TextPaneView {
    Q_OBJECT
public:
    explicit CVexalView2(QWidget* parent = nullptr);

protected:
    // A line of a long text is coloured alone: one inside a block comment
    // that began on an earlier line is not known to be.
    QList<QTextLayout::FormatRange> lineFormats(const QString& text) const override;
};
