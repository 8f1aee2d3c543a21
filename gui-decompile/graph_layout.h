// Lays out a directed graph with Graphviz's dot (through the gvc/cgraph
// library, in this process): node centres and edge splines in points, the
// y axis pointing down as Qt's does. No Qt here, so the benchmark uses it too.
#pragma once
#include <string>
#include <vector>

struct LayoutPoint {
    double x;
    double y;
};

struct LayoutEdgeIn {
    int from;
    int to;
};

struct LayoutEdgeOut {
    // Cubic Bezier control points: the first point, then three per segment.
    std::vector<LayoutPoint> points;
    // Where the arrow head ends (at the target's border), when there is one.
    bool hasArrow = false;
    LayoutPoint arrowTip{0, 0};
};

struct GraphLayout {
    bool ok = false;
    std::string error;
    double width = 0, height = 0;
    std::vector<LayoutPoint> centres;  // per node
    std::vector<LayoutEdgeOut> edges;  // per edge, in the order given
};

// sizes: each node's width and height in points (72 to the inch).
GraphLayout layoutGraph(const std::vector<LayoutPoint>& sizes, const std::vector<LayoutEdgeIn>& edges);

// Whether Graphviz's library is built in (without it layoutGraph says so).
bool graphLayoutAvailable();
// Graphviz's version as its library reports it; empty without the library.
std::string graphLayoutVersion();
