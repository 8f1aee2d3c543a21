// The Graph tab: a procedure's control-flow graph laid out by Graphviz on a
// worker thread and drawn in a QGraphicsScene. Blocks are monospaced text boxes, edges the
// layout's splines (green taken, red not taken, bold back to a loop header).
// The wheel zooms, Ctrl+0 fits the graph in the view, a double click on a
// block asks for its first line in the listing.
#pragma once
#include <QGraphicsView>
#include <QHash>
#include <QStackedWidget>
#include <QVector>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph_layout.h"

struct ProcGraph;
class QGraphicsRectItem;
class QLabel;

class GraphCanvas : public QGraphicsView {
    Q_OBJECT
public:
    explicit GraphCanvas(QWidget* parent = nullptr);

signals:
    // The block under a double click (its depth-first number).
    void blockDoubleClicked(int block);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class GraphView : public QStackedWidget {
    Q_OBJECT
public:
    // Above this many blocks the tab offers the listing instead. The layout
    // grows faster than the graph (Graphviz 2.42's x positioning): a
    // 1,000-block procedure takes 0.3 s, 2,000 blocks 2.6 to 4 s on two busy
    // cores (bench/graph_layout.sh). It runs on a worker, so the window
    // answers meanwhile, but the user would still wait for it.
    static constexpr int kMaxBlocks = 1000;
    // Item data key 0 holds what an item is ("block" or "edge"), key 1 its number.
    static constexpr int kRoleKey = 0;
    static constexpr int kIndexKey = 1;

    explicit GraphView(QWidget* parent = nullptr);

    // Clears the tab and lays graph out on a worker (null: nothing); the
    // graph is copied, and drawn when its layout is done unless another
    // graph or message has been asked for since.
    void showGraph(const ProcGraph* graph);
    // A layout is running for the graph last asked for.
    bool isLayingOut() const { return layingOut_; }
    // Shows text instead of a graph, with the button that offers the listing.
    void showMessage(const QString& text);
    GraphCanvas* canvas() const { return canvas_; }
    QGraphicsScene* scene() const { return canvas_->scene(); }
    // The procedure shown is too large to lay out, or the layout failed: the
    // tab shows why and offers the listing.
    bool showsMessage() const { return currentIndex() == 1; }
    QString message() const;
    int blockCount() const { return blocks_.size(); }
    int edgeCount() const { return edgeItems_; }
    // The block item of a block number; null when not drawn.
    QGraphicsRectItem* blockItem(int block) const { return blocks_.value(block, nullptr); }
    // Marks the block holding the instruction at address (0 or none: no mark).
    void highlightAddress(uint32_t address);
    int highlightedBlock() const { return highlighted_; }
    void fitAll();

signals:
    // A double click on a block: the address of its first instruction.
    void blockActivated(uint32_t address);
    // The "show the listing" button of the message page.
    void listingRequested();
    // The graph last asked for is drawn (or its layout failed and the tab says so).
    void graphShown();

private:
    void clearScene();
    void drawGraph(const GraphLayout& layout);

    GraphCanvas* canvas_;
    QLabel* messageLabel_;
    QHash<int, QGraphicsRectItem*> blocks_;
    QHash<uint32_t, int> blockOfAddress_;
    QVector<uint32_t> firstAddress_;
    int edgeItems_ = 0;
    int highlighted_ = -1;
    // What the layout in flight is for: the graph, its boxes' sizes and
    // texts, and a number that changes with every request (a layout that
    // ends under an older number is dropped).
    std::shared_ptr<const ProcGraph> graph_;
    std::vector<LayoutPoint> sizes_;
    QStringList texts_;
    int request_ = 0;
    bool layingOut_ = false;
    uint32_t wantedAddress_ = 0;  // the highlight asked for while the layout ran
};
