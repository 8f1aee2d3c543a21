// The text panes. Both show a procedure's text as read-only, selectable,
// monospaced, coloured lines; CVexalView the assembly listing, CVexalView2
// the C text. A double click or Enter on a word asks the frame to follow it
// (a label, a procedure name); the frame also marks search hits and the
// lines linked to the other pane's current line.
#pragma once
#include <QFont>
#include <QHash>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextLayout>

class QSyntaxHighlighter;

// The first of the preferred monospace families whose glyphs really have
// one advance (checked on "i" and "W", whatever the font configuration says
// about pitch), else the system's fixed font.
QFont chooseMonospaceFont();

class TextPaneView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextPaneView(QWidget* parent = nullptr);

    // The line (block number) holding the definition of label ("L12:"); -1 when none.
    int lineOfLabel(const QString& label) const;
    int currentLine() const { return textCursor().blockNumber(); }
    // Puts the cursor at the start of line and scrolls it into the middle.
    void goToLine(int line);
    // The word at the text cursor (letters, digits, '_' and '@').
    QString wordAtCursor() const;

    // Search: hits of text are all marked; the cursor moves to the next (or
    // previous) one, wrapping around. False when there is none.
    bool findText(const QString& text, bool backward);
    void clearSearch();
    int searchHitCount() const { return searchHits_.size(); }
    // Lines linked to a line of the other pane, marked in their own colour.
    void setLinkedLines(const QList<int>& lines);
    QList<int> linkedLines() const { return linked_; }

    // A long text is still being added to the view, a part per turn of the event loop.
    bool isLoading() const { return !pending_.isEmpty(); }
    // The text is coloured a line at a time as lines come into view, not
    // whole by the highlighter: true for a text long enough to be loaded in parts.
    bool coloursOnDemand() const { return colourOnDemand_; }
    // Characters added in one turn.
    static constexpr qsizetype LOAD_CHUNK_CHARS = 256 * 1024;

public slots:
    // text is already in display form (tabs expanded, lines cut).
    void showText(const QString& text);

signals:
    // A long text has been added whole.
    void loaded();
    void wordActivated(const QString& word);
    void currentLineChanged(int line);
    void focused();

protected:
    // The pane's colouring: the highlighter for short texts, and the
    // colours of one line for the lines of a long text that come into view.
    void setHighlighter(QSyntaxHighlighter* highlighter) { highlighter_ = highlighter; }
    virtual QList<QTextLayout::FormatRange> lineFormats(const QString& text) const = 0;

    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void updateMarks();
    void markHits(const QString& text);
    void loadMore(int generation);
    void colourVisibleLines();

    QString searchText_;
    QList<QTextEdit::ExtraSelection> searchHits_;
    QList<int> linked_;
    int lastLine_ = -1;
    // The text still to add, from pendingAt_; the showText call it belongs to.
    QString pending_;
    qsizetype pendingAt_ = 0;
    int generation_ = 0;
    int pendingLine_ = -1;  // a line asked for before it was there
    QSyntaxHighlighter* highlighter_ = nullptr;
    bool colourOnDemand_ = false;
    bool colouring_ = false;
};

class CVexalView : public TextPaneView {
    Q_OBJECT
public:
    explicit CVexalView(QWidget* parent = nullptr);
    // The line of the instruction at address; -1 when the text has none.
    int lineOfAddress(uint32_t address) const;
    // The address of the instruction on line; 0 for other lines.
    uint32_t addressOfLine(int line) const;
    // The listing's line of the instruction at address without its index
    // and trailing blanks ("401000 55   PUSH   ebp"); empty when none.
    QString instructionText(uint32_t address) const;

protected:
    QList<QTextLayout::FormatRange> lineFormats(const QString& text) const override;

private:
    // Address -> first line, built when first asked after the text changed.
    mutable QHash<uint32_t, int> lineOf_;
    mutable int indexedRevision_ = -1;
};
