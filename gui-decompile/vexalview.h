// The text panes. Both show a procedure's text as read-only, selectable,
// monospaced lines; CVexalView the assembly listing, CVexalView2 the C text.
#pragma once
#include <QPlainTextEdit>

class TextPaneView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextPaneView(QWidget* parent = nullptr);

public slots:
    // text is already in display form (tabs expanded, lines cut).
    void showText(const QString& text);
};

class CVexalView : public TextPaneView {
    Q_OBJECT
public:
    explicit CVexalView(QWidget* parent = nullptr);
};
