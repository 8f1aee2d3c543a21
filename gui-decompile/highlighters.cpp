/*
 * Turns one line of listing or C text into a list of coloured ranges and paints those ranges into
 * a text document. The two line functions keep no state and work from a plain string, so they can
 * be called without a document; the two highlighters hand them each block and pass the ranges to
 * setFormat. Formats come from one shared PaneColours object. A C block comment that runs over
 * several lines is carried from block to block as the block state, so a line's colours can depend
 * on the line before it.
 */
#include "highlighters.h"

#include <QColor>
#include <QFont>

namespace {

QTextCharFormat coloured(const char* colour, bool bold = false, bool italic = false) {
    QTextCharFormat f;
    f.setForeground(QColor(colour));
    if (bold) f.setFontWeight(QFont::Bold);
    f.setFontItalic(italic);
    return f;
}

// An instruction line: "%03ld %06lX " (or eight blanks for a synthetic one),
// the bytes, an optional label, the mnemonic, operands and a ";" comment.
const QRegularExpression instructionLine(
    R"(^(\d{3,} (?:[0-9A-F]{6,}| {6}) )((?:[0-9A-F]{2})*) *(L\d+:)? *([A-Z][A-Z0-9]*(?: [A-Z]+)?)?)");
// The word boundaries keep a name such as XL12 or L12a from counting as a label.
const QRegularExpression labelReference(R"(\bL\d+\b)");
const QRegularExpression listingComment(R"((;.*|/\*.*\*/)$)");

const QRegularExpression cKeywords(
    R"(\b(?:if|else|while|for|do|return|switch|case|default|break|continue|goto|struct|class|union|enum|typedef|)"
    R"(void|int|char|short|long|unsigned|signed|float|double|const|static|extern|sizeof|this|new|delete)\b)");
const QRegularExpression cNumber(R"(\b(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*\b)");
// A backslash takes the next character with it, so "a\"b" is one literal and does not end at the
// inner quote.
const QRegularExpression cString(R"("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')");
const QRegularExpression cLineComment(R"(//.*$)");

enum BlockState { NoState = -1, InComment = 1 };

}  // namespace

// The lambda fills the table on the first call; later calls return the same object, so references
// to its formats stay valid.
const PaneColours& PaneColours::get() {
    static const PaneColours colours = [] {
        PaneColours c;
        c.address = coloured("#7f7f7f");
        c.bytes = coloured("#a0a0a0");
        c.label = coloured("#b35900", true);
        c.mnemonic = coloured("#0033b3", true);
        c.comment = coloured("#2e7d32", false, true);
        c.procFrame = coloured("#7b1fa2", true);
        c.keyword = coloured("#0033b3", true);
        c.number = coloured("#1750eb");
        c.string = coloured("#067d17");
        return c;
    }();
    return colours;
}

namespace {

void add(QList<QTextLayout::FormatRange>& ranges, qsizetype start, qsizetype length, const QTextCharFormat& format) {
    ranges.append({static_cast<int>(start), static_cast<int>(length), format});
}

}  // namespace

QList<QTextLayout::FormatRange> listingLineFormats(const QString& text) {
    const PaneColours& c = PaneColours::get();
    QList<QTextLayout::FormatRange> ranges;
    const QString trimmed = text.trimmed();
    // The test uses the trimmed text but the range covers the whole line, indentation included.
    if (trimmed.startsWith("BeginProc ") || trimmed.startsWith("EndProc ")) {
        add(ranges, 0, text.size(), c.procFrame);
        return ranges;
    }
    QRegularExpressionMatch m = instructionLine.match(text);
    // A line that does not start like an instruction gets no ranges and keeps the pane's default
    // colours.
    if (!m.hasMatch()) return ranges;
    add(ranges, 0, m.capturedLength(1), c.address);
    if (m.capturedLength(2)) add(ranges, m.capturedStart(2), m.capturedLength(2), c.bytes);
    if (m.capturedLength(4)) add(ranges, m.capturedStart(4), m.capturedLength(4), c.mnemonic);
    // Labels where they are defined (with their colon) and where jumps name them.
    const qsizetype afterBytes = m.capturedEnd(2);
    for (auto it = labelReference.globalMatch(text, afterBytes); it.hasNext();) {
        QRegularExpressionMatch l = it.next();
        // At "L12:" the match is 3 long and the colon makes it 4; in a jump to L12 it stays 3.
        qsizetype length = l.capturedLength() + (l.capturedEnd() < text.size() && text[l.capturedEnd()] == ':' ? 1 : 0);
        add(ranges, l.capturedStart(), length, c.label);
    }
    const qsizetype after = m.capturedEnd(0);
    QRegularExpressionMatch comment = listingComment.match(text, after);
    if (comment.hasMatch()) add(ranges, comment.capturedStart(), comment.capturedLength(), c.comment);
    return ranges;
}

QList<QTextLayout::FormatRange> cLineFormats(const QString& text, bool inComment, bool* stillInComment) {
    const PaneColours& c = PaneColours::get();
    QList<QTextLayout::FormatRange> ranges;
    auto apply = [&](const QRegularExpression& re, const QTextCharFormat& format) {
        for (auto it = re.globalMatch(text); it.hasNext();) {
            QRegularExpressionMatch m = it.next();
            add(ranges, m.capturedStart(), m.capturedLength(), format);
        }
    };
    // The order of the passes matters: the word int inside a string is first marked a keyword,
    // then overlaid by the string's range.
    apply(cKeywords, c.keyword);
    apply(cNumber, c.number);
    apply(cString, c.string);
    apply(cLineComment, c.comment);

    // Block comments may span lines. Later ranges win where they overlap.
    bool open = false;
    qsizetype start = inComment ? 0 : text.indexOf("/*");
    while (start >= 0) {
        qsizetype end = text.indexOf("*/", inComment && start == 0 ? 0 : start + 2);
        qsizetype length;
        if (end < 0) {
            open = true;
            length = text.size() - start;
        } else {
            length = end - start + 2;
        }
        add(ranges, start, length, c.comment);
        start = end < 0 ? -1 : text.indexOf("/*", start + length);
    }
    if (stillInComment) *stillInComment = open;
    return ranges;
}

void ListingHighlighter::highlightBlock(const QString& text) {
    for (const QTextLayout::FormatRange& r : listingLineFormats(text)) setFormat(r.start, r.length, r.format);
}

void CHighlighter::highlightBlock(const QString& text) {
    bool open = false;
    for (const QTextLayout::FormatRange& r : cLineFormats(text, previousBlockState() == InComment, &open))
        setFormat(r.start, r.length, r.format);
    // QSyntaxHighlighter goes on to the next block when this state changes, so opening or closing
    // a comment recolours the lines below it.
    setCurrentBlockState(open ? InComment : NoState);
}
