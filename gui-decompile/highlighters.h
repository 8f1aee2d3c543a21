// Colours of the two text panes: the listing's addresses, bytes, labels,
// mnemonics and comments, and the C text's keywords, literals and comments.
#pragma once
#include <QList>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextLayout>

// The formats, named, so that tests and both highlighters agree on them.
struct PaneColours {
    QTextCharFormat address, bytes, label, mnemonic, comment, procFrame;
    QTextCharFormat keyword, number, string;
    static const PaneColours& get();
};

// The colours of one line. A C line starts inside a block comment when
// inComment; *stillInComment says whether one is open at its end.
QList<QTextLayout::FormatRange> listingLineFormats(const QString& text);
QList<QTextLayout::FormatRange> cLineFormats(const QString& text, bool inComment, bool* stillInComment = nullptr);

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
