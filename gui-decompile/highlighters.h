// Colours of the two text panes: the listing's addresses, bytes, labels,
// mnemonics and comments, and the C text's keywords, literals and comments.
#pragma once
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// The formats, named, so that tests and both highlighters agree on them.
struct PaneColours {
    QTextCharFormat address, bytes, label, mnemonic, comment, procFrame;
    QTextCharFormat keyword, number, string;
    static const PaneColours& get();
};

class ListingHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override;
};

class CHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override;
};
