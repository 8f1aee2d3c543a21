/*
 * Shows a procedure's blocks and edges as a zoomable picture, or a message when there is none to
 * show. The GUI thread measures each block's text, a worker thread computes the layout, and the
 * finished result is drawn back on the GUI thread. A request counter, raised by every new graph or
 * message, lets a late result be recognised and dropped. Box sizes, texts and edges stay in the
 * order of the graph's own lists, which is how the layout is matched to them. The highlighted
 * address outlives a redraw and is applied again afterwards.
 */
#include "graphview.h"

#include <QFontMetricsF>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QFutureWatcher>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

#include "controlflow/graph_view.h"
#include "graph_layout.h"
#include "vexalview.h"

namespace {

constexpr qreal kPad = 6;
// Lines longer than this are cut, so one long statement does not widen the whole rank.
constexpr int kMaxLineChars = 72;
const QColor kBlockFill(0xFA, 0xFA, 0xF5);
const QColor kHighlightFill(0xFF, 0xE8, 0x80);
const QColor kTaken(0x2E, 0x7D, 0x32);
const QColor kNotTaken(0xC6, 0x28, 0x28);
const QColor kOther(0x42, 0x42, 0x42);

// The first line names the block and its address range, in the form "B3  00401000-0040100F",
// followed by its loop roles; the block's own lines come after it.
QString blockText(const GraphBlock& b) {
    QStringList lines;
    QString head = QString("B%1  %2-%3")
                       .arg(b.id)
                       .arg(QString::number(b.first, 16).toUpper().rightJustified(8, '0'),
                            QString::number(b.last, 16).toUpper().rightJustified(8, '0'));
    if (b.loopKind) head += QString("  loop header (%1)").arg(QString::fromLatin1(b.loopKind));
    if (b.loopFollow) head += "  loop follow";
    lines << head;
    for (const std::string& l : b.lines) {
        QString line = QString::fromUtf8(l.data(), static_cast<qsizetype>(l.size()));
        // A longer line keeps 69 characters and gains three dots, so the result is exactly 72.
        if (line.size() > kMaxLineChars) line = line.left(kMaxLineChars - 3) + "...";
        lines << line;
    }
    return lines.join('\n');
}

}  // namespace

GraphCanvas::GraphCanvas(QWidget* parent) : QGraphicsView(parent) {
    setScene(new QGraphicsScene(this));
    setDragMode(QGraphicsView::ScrollHandDrag);
    setRenderHint(QPainter::Antialiasing);
    // Zooming keeps the point under the cursor in place.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setBackgroundBrush(Qt::white);
}

void GraphCanvas::wheelEvent(QWheelEvent* event) {
    // One notch of a usual wheel reports 120, so two notches scale by 1.2 * 1.2 = 1.44. Purely
    // horizontal scrolling gives zero and is left to the base class.
    qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return QGraphicsView::wheelEvent(event);
    qreal factor = qPow(1.2, steps);
    // Not so far in or out that the graph is lost.
    qreal now = transform().m11();
    // Only steps leading further past a limit are refused. If fitting a huge graph left the scale
    // below 0.02, zooming in still works.
    if ((now * factor < 0.02 && factor < 1) || (now * factor > 8 && factor > 1)) return;
    scale(factor, factor);
    event->accept();
}

void GraphCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    // The item hit may be the text inside a box, so the search climbs through the parents until it
    // finds the box, which carries the block's id.
    for (QGraphicsItem* item = itemAt(event->position().toPoint()); item; item = item->parentItem()) {
        if (item->data(GraphView::kRoleKey).toString() == "block") {
            emit blockDoubleClicked(item->data(GraphView::kIndexKey).toInt());
            event->accept();
            return;
        }
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

GraphView::GraphView(QWidget* parent) : QStackedWidget(parent), canvas_(new GraphCanvas) {
    setObjectName("graphView");
    canvas_->setObjectName("graphCanvas");
    // The canvas must be added first and the message page second: showGraph and showMessage select
    // them as pages 0 and 1.
    addWidget(canvas_);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    messageLabel_ = new QLabel;
    messageLabel_->setObjectName("graphMessage");
    messageLabel_->setWordWrap(true);
    messageLabel_->setAlignment(Qt::AlignCenter);
    auto* button = new QPushButton(tr("Show the listing"));
    button->setObjectName("graphShowListing");
    connect(button, &QPushButton::clicked, this, &GraphView::listingRequested);
    layout->addStretch(1);
    layout->addWidget(messageLabel_);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    addWidget(page);

    // The shortcut acts while the focus is in this view or one of its children.
    auto* fit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(fit, &QShortcut::activated, this, &GraphView::fitAll);
    connect(canvas_, &GraphCanvas::blockDoubleClicked, this, [this](int block) {
        // The id is used as a position in firstAddress_, which is filled in block order, so block
        // ids have to equal their positions in the graph.
        if (block >= 0 && block < firstAddress_.size()) emit blockActivated(firstAddress_[block]);
    });
}

QString GraphView::message() const { return messageLabel_->text(); }

// Clearing the scene deletes its items, so the pointers in blocks_ must go with them, and
// highlighted_ must not name a deleted box. graph_ is left alone because drawGraph calls this
// while reading it.
void GraphView::clearScene() {
    scene()->clear();
    blocks_.clear();
    blockOfAddress_.clear();
    firstAddress_.clear();
    edgeItems_ = 0;
    highlighted_ = -1;
}

void GraphView::showMessage(const QString& text) {
    ++request_;  // a layout still running is for a graph no longer wanted
    layingOut_ = false;
    messageLabel_->setText(text);
    setCurrentIndex(1);
}

// Drops the old picture and starts the layout of a new graph; the drawing happens later, in
// drawGraph. A null or empty graph leaves a blank canvas.
void GraphView::showGraph(const ProcGraph* graph) {
    clearScene();
    ++request_;
    layingOut_ = false;
    graph_.reset();
    setCurrentIndex(0);
    if (!graph || graph->blocks.empty()) return;
    const int n = static_cast<int>(graph->blocks.size());
    if (n > kMaxBlocks) {
        showMessage(tr("%1 has %2 blocks, too many to lay out as a graph here (at most %3).")
                        .arg(QString::fromStdString(graph->name))
                        .arg(n)
                        .arg(kMaxBlocks));
        return;
    }
    // The boxes' sizes come from the font, which only this thread may use.
    const QFontMetricsF metrics(chooseMonospaceFont());
    sizes_.clear();
    texts_.clear();
    for (const GraphBlock& b : graph->blocks) {
        QString text = blockText(b);
        qreal width = 0;
        const QStringList lines = text.split('\n');
        for (const QString& line : lines) width = qMax(width, metrics.horizontalAdvance(line));
        // Padding counts on both sides: three lines of height 15 give a box 3 * 15 + 2 * 6 = 57
        // high.
        sizes_.push_back({width + 2 * kPad, lines.size() * metrics.lineSpacing() + 2 * kPad});
        texts_.push_back(text);
    }
    std::vector<LayoutEdgeIn> edges;
    for (const GraphEdge& e : graph->edges) edges.push_back({e.from, e.to});
    // A copy is kept, so the caller's graph may change or disappear while the layout runs.
    graph_ = std::make_shared<const ProcGraph>(*graph);
    scene()->addSimpleText(tr("Laying out %1 blocks...").arg(n))->setBrush(kOther);
    layingOut_ = true;

    auto* watcher = new QFutureWatcher<GraphLayout>(this);
    // The request number is captured by value. If this layout started as request 5 and a message
    // has since raised the counter to 6, its result is discarded.
    connect(watcher, &QFutureWatcher<GraphLayout>::finished, this, [this, watcher, request = request_] {
        watcher->deleteLater();
        if (request != request_) return;  // the user has moved on
        layingOut_ = false;
        drawGraph(watcher->result());
        emit graphShown();
    });
    // The worker gets its own copy of the sizes, since another showGraph may clear sizes_ while it
    // runs. The future is set after connecting, so that the finished signal cannot be missed.
    watcher->setFuture(QtConcurrent::run([sizes = sizes_, edges = std::move(edges)] { return layoutGraph(sizes, edges); }));
}

// Expects a layout computed from graph_, with sizes_ and texts_ still those of the same request.
void GraphView::drawGraph(const GraphLayout& layout) {
    const ProcGraph* graph = graph_.get();
    clearScene();
    if (!layout.ok) {
        showMessage(tr("The graph of %1 cannot be drawn: %2.")
                        .arg(QString::fromStdString(graph->name), QString::fromStdString(layout.error)));
        return;
    }
    const QFont font = chooseMonospaceFont();
    const int n = static_cast<int>(graph->blocks.size());
    for (int k = 0; k < n; ++k) {
        const GraphBlock& b = graph->blocks[static_cast<size_t>(k)];
        QRectF rect(0, 0, sizes_[static_cast<size_t>(k)].x, sizes_[static_cast<size_t>(k)].y);
        // The layout gives centres, so the box is built at the origin and then moved.
        rect.moveCenter(QPointF(layout.centres[static_cast<size_t>(k)].x, layout.centres[static_cast<size_t>(k)].y));
        auto* box = scene()->addRect(rect, QPen(b.loopKind ? QColor(0x15, 0x65, 0xC0) : kOther, b.loopKind ? 2.5 : 1,
                                                b.loopFollow ? Qt::DashLine : Qt::SolidLine),
                                     QBrush(kBlockFill));
        box->setData(kRoleKey, "block");
        box->setData(kIndexKey, b.id);
        // Edges stay at the default height of 0, so boxes cover them.
        box->setZValue(1);
        // As a child of the box, the label is deleted with it. The box item itself stays at the
        // scene's origin, so the label is placed by the rectangle's corner.
        auto* label = new QGraphicsSimpleTextItem(texts_[k], box);
        label->setFont(font);
        label->setPos(rect.topLeft() + QPointF(kPad, kPad));
        blocks_.insert(b.id, box);
        firstAddress_.append(b.first);
        for (uint32_t a : b.addresses) blockOfAddress_.insert(a, b.id);
    }
    for (size_t i = 0; i < graph->edges.size(); ++i) {
        const GraphEdge& e = graph->edges[i];
        const LayoutEdgeOut& path = layout.edges[i];
        // One Bezier segment needs four points; an edge without a route has none and is not drawn.
        if (path.points.size() < 4) continue;
        QPainterPath curve(QPointF(path.points[0].x, path.points[0].y));
        // Each segment takes three more points after the first: seven points give two curves, at k
        // = 1 and k = 4.
        for (size_t k = 1; k + 2 < path.points.size(); k += 3)
            curve.cubicTo(QPointF(path.points[k].x, path.points[k].y), QPointF(path.points[k + 1].x, path.points[k + 1].y),
                          QPointF(path.points[k + 2].x, path.points[k + 2].y));
        QColor color = e.kind == EdgeKind::Taken ? kTaken : e.kind == EdgeKind::FallThrough ? kNotTaken : kOther;
        QPen pen(color, e.loopBack ? 2.2 : 1.2);
        // The spline's end is read before the line to the tip is added, since it gives the arrow's
        // direction.
        QPointF end = curve.currentPosition();
        if (path.hasArrow) {
            // The layout leaves the arrow's length between the spline's end and the box.
            QPointF tip(path.arrowTip.x, path.arrowTip.y);
            curve.lineTo(tip);
            QPointF d = tip - end;
            qreal len = std::hypot(d.x(), d.y());
            // Too short a gap has no usable direction, and dividing by it could blow up. From end
            // (0, 0) to tip (0, 10), the base lies at (0, 2) and the head's corners at (-4, 2) and
            // (4, 2).
            if (len > 0.01) {
                QPointF u = d / len, nrm(-u.y(), u.x());
                QPointF base = tip - u * 8;
                curve.moveTo(tip);
                curve.lineTo(base + nrm * 4);
                curve.lineTo(base - nrm * 4);
                curve.closeSubpath();
            }
        }
        auto* item = scene()->addPath(curve, pen);
        item->setData(kRoleKey, "edge");
        item->setData(kIndexKey, static_cast<int>(i));
        QString label = QString::fromStdString(edgeLabel(e));
        item->setToolTip(QString("B%1 -> B%2%3").arg(e.from).arg(e.to).arg(label.isEmpty() ? "" : "  " + label));
        if (e.kind == EdgeKind::Case) {
            auto* text = new QGraphicsSimpleTextItem(QString::number(e.caseIndex), item);
            text->setBrush(color);
            text->setPos(curve.pointAtPercent(0.5));
        }
        ++edgeItems_;
    }
    scene()->setSceneRect(scene()->itemsBoundingRect().adjusted(-20, -20, 20, 20));
    fitAll();
    // Marks the address asked for before or during the layout; clearScene has reset highlighted_,
    // so a block that is found gets coloured.
    highlightAddress(wantedAddress_);
}

void GraphView::fitAll() {
    if (scene()->items().isEmpty()) return;
    canvas_->resetTransform();
    canvas_->fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
    // Never larger than life: a small graph keeps its text size.
    if (canvas_->transform().m11() > 1) canvas_->resetTransform();
}

void GraphView::highlightAddress(uint32_t address) {
    wantedAddress_ = address;
    // Address 0, or one in no block, gives -1, which just removes the old highlight.
    int block = address ? blockOfAddress_.value(address, -1) : -1;
    // Staying within the same block neither repaints nor scrolls, so the user's position is kept.
    if (block == highlighted_) return;
    if (QGraphicsRectItem* old = blocks_.value(highlighted_, nullptr)) old->setBrush(kBlockFill);
    highlighted_ = block;
    if (QGraphicsRectItem* item = blocks_.value(block, nullptr)) {
        item->setBrush(kHighlightFill);
        canvas_->ensureVisible(item, 20, 20);
    }
}
