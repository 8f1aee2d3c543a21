#include "vexalview.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <utility>

#include "highlighters.h"

QFont chooseMonospaceFont() {
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The pitch flag of a font depends on the font configuration (some
    // report a monospaced family as proportional): the advances decide.
    auto monospaced = [](const QFont& f) {
        QFontMetrics m(f);
        return m.horizontalAdvance('i') > 0 && m.horizontalAdvance('i') == m.horizontalAdvance('W');
    };
    for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"}) {
        QFont f(QString::fromLatin1(family), system.pointSize() > 0 ? system.pointSize() : 10);
        f.setStyleHint(QFont::TypeWriter);
        if (QFontInfo(f).family() == QLatin1String(family) && monospaced(f)) return f;
    }
    if (monospaced(system)) return system;
    QFont any("Monospace");
    any.setStyleHint(QFont::TypeWriter);
    any.setFixedPitch(true);
    return any;
}

TextPaneView::TextPaneView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(chooseMonospaceFont());
    // A listing of a large program is long: keep layout cheap.
    setUndoRedoEnabled(false);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        int line = currentLine();
        if (line == lastLine_) return;
        lastLine_ = line;
        updateMarks();
        emit currentLineChanged(line);
    });
}

// Before the lines are drawn, wherever the view was scrolled or moved to:
// the colours of lines coming into view are set first (the lines they
// change are laid out again and drawn in the next turn).
void TextPaneView::paintEvent(QPaintEvent* event) {
    colourVisibleLines();
    QPlainTextEdit::paintEvent(event);
}

// The marker of a line coloured on demand (a block's user state, which no
// highlighter uses while the pane colours on demand).
constexpr int COLOURED_LINE = 1;

void TextPaneView::colourVisibleLines() {
    if (!colourOnDemand_ || colouring_) return;
    colouring_ = true;
    const qreal bottom = viewport()->height();
    const QPointF offset = contentOffset();
    for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        if (blockBoundingGeometry(b).translated(offset).top() > bottom) break;
        if (b.userState() == COLOURED_LINE) continue;
        b.layout()->setFormats(lineFormats(b.text()));
        b.setUserState(COLOURED_LINE);
        document()->markContentsDirty(b.position(), b.length());
    }
    colouring_ = false;
}

void TextPaneView::showText(const QString& text) {
    searchHits_.clear();
    linked_.clear();
    lastLine_ = -1;
    ++generation_;
    pending_.clear();
    pendingAt_ = 0;
    pendingLine_ = -1;
    // A long text (the whole listing of a large program) is shown a part at
    // a time: the first part at once, the rest in later turns of the event
    // loop, so that the window answers meanwhile.
    qsizetype cut = text.size() > LOAD_CHUNK_CHARS ? text.lastIndexOf('\n', LOAD_CHUNK_CHARS) : -1;
    // Such a text is coloured where it is seen: a highlighter would keep a
    // layout with formats for every line, a third of the memory the whole
    // listing of a large program takes, and colour lines nobody looks at.
    colourOnDemand_ = cut > 0;
    if (highlighter_ && (highlighter_->document() != nullptr) == colourOnDemand_)
        highlighter_->setDocument(colourOnDemand_ ? nullptr : document());
    if (cut <= 0) {
        setPlainText(text);
    } else {
        setPlainText(text.left(cut));
        pending_ = text;
        pendingAt_ = cut;
        QMetaObject::invokeMethod(this, [this, g = generation_] { loadMore(g); }, Qt::QueuedConnection);
    }
    moveCursor(QTextCursor::Start);
    // A search in progress marks its hits in the new text too.
    QString search = searchText_;
    searchText_.clear();
    markHits(search);
}

void TextPaneView::loadMore(int generation) {
    if (generation != generation_ || pending_.isEmpty()) return;
    qsizetype end = pendingAt_ + LOAD_CHUNK_CHARS;
    if (end >= pending_.size()) {
        end = pending_.size();
    } else {
        qsizetype nl = pending_.lastIndexOf('\n', end);
        end = nl > pendingAt_ ? nl : pending_.indexOf('\n', end);
        if (end < 0) end = pending_.size();
    }
    QTextCursor at(document());
    at.movePosition(QTextCursor::End);
    at.insertText(pending_.mid(pendingAt_, end - pendingAt_));
    pendingAt_ = end;
    if (pendingAt_ < pending_.size()) {
        QMetaObject::invokeMethod(this, [this, generation] { loadMore(generation); }, Qt::QueuedConnection);
        return;
    }
    pending_.clear();
    pendingAt_ = 0;
    // What waited for the whole text: hits of a search, a line asked for.
    if (!searchText_.isEmpty()) {
        QString search = searchText_;
        searchText_.clear();
        markHits(search);
    }
    if (pendingLine_ >= 0) {
        int line = std::exchange(pendingLine_, -1);
        goToLine(line);
    }
    emit loaded();
}

int TextPaneView::lineOfLabel(const QString& label) const {
    // A definition is the label followed by its colon; in the listing it
    // stands after the bytes, in the C text at the start of its line.
    QRegularExpression definition("(^|\\s)" + QRegularExpression::escape(label) + ":");
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next())
        if (definition.match(b.text()).hasMatch()) return b.blockNumber();
    return -1;
}

void TextPaneView::goToLine(int line) {
    QTextBlock b = document()->findBlockByNumber(line);
    if (!b.isValid()) {
        // Not there yet: gone to once the text is whole.
        if (isLoading()) pendingLine_ = line;
        return;
    }
    QTextCursor c(b);
    setTextCursor(c);
    centerCursor();
}

QString TextPaneView::wordAtCursor() const {
    QTextCursor c = textCursor();
    const QString text = c.block().text();
    int at = c.positionInBlock();
    auto isWord = [&](int i) {
        QChar ch = text.at(i);
        return ch.isLetterOrNumber() || ch == '_' || ch == '@' || ch == '?' || ch == '$';
    };
    int start = at, end = at;
    while (start > 0 && isWord(start - 1)) --start;
    while (end < text.size() && isWord(end)) ++end;
    return text.mid(start, end - start);
}

bool TextPaneView::findText(const QString& text, bool backward) {
    if (text != searchText_) markHits(text);
    if (text.isEmpty() || searchHits_.isEmpty()) return false;
    QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor from = textCursor();
    QTextCursor found = document()->find(text, from, flags);
    if (found.isNull()) {
        // Wrap around.
        QTextCursor edge(document());
        edge.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = document()->find(text, edge, flags);
    }
    if (found.isNull()) return false;
    setTextCursor(found);
    centerCursor();
    return true;
}

void TextPaneView::markHits(const QString& text) {
    searchText_ = text;
    searchHits_.clear();
    if (!text.isEmpty()) {
        QTextCharFormat hit;
        hit.setBackground(QColor("#fff176"));
        for (QTextCursor c = document()->find(text); !c.isNull(); c = document()->find(text, c)) {
            QTextEdit::ExtraSelection s;
            s.cursor = c;
            s.format = hit;
            searchHits_ << s;
        }
    }
    updateMarks();
}

void TextPaneView::clearSearch() {
    searchText_.clear();
    searchHits_.clear();
    updateMarks();
}

void TextPaneView::setLinkedLines(const QList<int>& lines) {
    linked_ = lines;
    updateMarks();
}

void TextPaneView::updateMarks() {
    QList<QTextEdit::ExtraSelection> marks;
    // The cursor's line, faintly, under the other marks.
    QTextCharFormat current;
    current.setBackground(QColor("#f0f0f0"));
    current.setProperty(QTextFormat::FullWidthSelection, true);
    QTextEdit::ExtraSelection here;
    here.cursor = textCursor();
    here.cursor.clearSelection();
    here.format = current;
    marks << here;
    QTextCharFormat line;
    line.setBackground(QColor("#cfe8fc"));
    line.setProperty(QTextFormat::FullWidthSelection, true);
    for (int n : linked_) {
        QTextBlock b = document()->findBlockByNumber(n);
        if (!b.isValid()) continue;
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(b);
        s.format = line;
        marks << s;
    }
    marks << searchHits_;
    setExtraSelections(marks);
}

void TextPaneView::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    QString word = wordAtCursor();
    if (!word.isEmpty()) emit wordActivated(word);
}

void TextPaneView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        QString word = wordAtCursor();
        if (!word.isEmpty()) emit wordActivated(word);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextPaneView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    emit focused();
}

namespace {
// "%03ld %06lX ": the index and the address of an instruction line.
const QRegularExpression addressHead(R"(^\d{3,} ([0-9A-F]{6,}) )");
}  // namespace

CVexalView::CVexalView(QWidget* parent) : TextPaneView(parent) {
    setObjectName("listingView");
    setHighlighter(new ListingHighlighter(document()));
}

QList<QTextLayout::FormatRange> CVexalView::lineFormats(const QString& text) const { return listingLineFormats(text); }

int CVexalView::lineOfAddress(uint32_t address) const {
    if (indexedRevision_ != document()->revision()) {
        lineOf_.clear();
        for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next()) {
            QRegularExpressionMatch m = addressHead.match(b.text());
            uint32_t a = m.hasMatch() ? m.captured(1).toUInt(nullptr, 16) : 0;
            if (a && !lineOf_.contains(a)) lineOf_.insert(a, b.blockNumber());
        }
        indexedRevision_ = document()->revision();
    }
    return lineOf_.value(address, -1);
}

uint32_t CVexalView::addressOfLine(int line) const {
    QTextBlock b = document()->findBlockByNumber(line);
    if (!b.isValid()) return 0;
    QRegularExpressionMatch m = addressHead.match(b.text());
    return m.hasMatch() ? m.captured(1).toUInt(nullptr, 16) : 0;
}

QString CVexalView::instructionText(uint32_t address) const {
    int line = lineOfAddress(address);
    if (line < 0) return {};
    QString text = document()->findBlockByNumber(line).text();
    qsizetype space = text.indexOf(' ');
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) --end;
    return space < 0 ? QString() : text.mid(space + 1, end - space - 1);
}
