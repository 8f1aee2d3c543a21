/*
 * Turns box sizes and index pairs into node centres and edge curves by building a temporary
 * Graphviz graph, running dot on it and copying the geometry out before the graph is closed.
 * Results keep the order of the input, so callers match them by index. Graphviz's context is
 * created on first use and shared by later calls. Without the library, the same functions report
 * that no layout is available.
 */
#include "graph_layout.h"

#ifdef CRV_HAVE_GVC
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <cstdio>
#include <mutex>

namespace {

// One context for the program: creating it loads the plugins, which is slow.
struct Context {
    GVC_t* gvc = gvContext();
    ~Context() {
        if (gvc) gvFreeContext(gvc);
    }
};

// The static is built on the first call, once even if several threads arrive together, and freed
// at program exit.
GVC_t* context() {
    static Context c;
    return c.gvc;
}

// cgraph takes attribute names and values as char*, though it copies them.
char* text(const char* s) { return const_cast<char*>(s); }

}  // namespace

bool graphLayoutAvailable() { return true; }

std::string graphLayoutVersion() {
    GVC_t* gvc = context();
    const char* version = gvc ? gvcVersion(gvc) : nullptr;
    return version ? version : "";
}

GraphLayout layoutGraph(const std::vector<LayoutPoint>& sizes, const std::vector<LayoutEdgeIn>& edges) {
    // Graphviz keeps global state in its layout code: one layout at a time.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    GraphLayout out;
    GVC_t* gvc = context();
    if (!gvc) {
        out.error = "Graphviz could not start";
        return out;
    }
    Agraph_t* g = agopen(text("g"), Agdirected, nullptr);
    agattr(g, AGRAPH, text("nodesep"), text("0.3"));
    agattr(g, AGRAPH, text("ranksep"), text("0.4"));
    // Boxes of the given size; the shell draws the text itself.
    agattr(g, AGNODE, text("shape"), text("box"));
    // Without fixedsize, dot could enlarge a box to fit its label.
    agattr(g, AGNODE, text("fixedsize"), text("true"));
    agattr(g, AGNODE, text("label"), text(""));
    // agset works only on declared attributes, so width and height are declared here with defaults
    // that the loop below overrides per node.
    agattr(g, AGNODE, text("width"), text("1"));
    agattr(g, AGNODE, text("height"), text("0.5"));
    std::vector<Agnode_t*> nodes;
    nodes.reserve(sizes.size());
    char name[32], value[32];
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::snprintf(name, sizeof name, "n%zu", i);
        Agnode_t* n = agnode(g, name, 1);
        // Points become inches: a box 144 points wide is written as "2.0000".
        std::snprintf(value, sizeof value, "%.4f", sizes[i].x / 72.0);
        agset(n, text("width"), value);
        std::snprintf(value, sizeof value, "%.4f", sizes[i].y / 72.0);
        agset(n, text("height"), value);
        nodes.push_back(n);
    }
    std::vector<Agedge_t*> made;
    made.reserve(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        const LayoutEdgeIn& e = edges[i];
        if (e.from < 0 || e.to < 0 || static_cast<size_t>(e.from) >= nodes.size() ||
            static_cast<size_t>(e.to) >= nodes.size()) {
            // The null keeps made in step with edges; it comes out as an edge without points.
            made.push_back(nullptr);
            continue;
        }
        // Named, so that two edges between the same blocks stay two.
        std::snprintf(name, sizeof name, "e%zu", i);
        made.push_back(agedge(g, nodes[static_cast<size_t>(e.from)], nodes[static_cast<size_t>(e.to)], name, 1));
    }
    if (gvLayout(gvc, g, "dot") != 0) {
        agclose(g);
        out.error = "Graphviz could not lay the graph out";
        return out;
    }
    // The bounding box need not start at zero, so place subtracts its left edge and measures y
    // down from its top: with the top at 100, a y of 90 becomes 10.
    boxf bb = GD_bb(g);
    out.width = bb.UR.x - bb.LL.x;
    out.height = bb.UR.y - bb.LL.y;
    // Graphviz's y axis points up.
    auto place = [&](pointf p) { return LayoutPoint{p.x - bb.LL.x, bb.UR.y - p.y}; };
    for (Agnode_t* n : nodes) out.centres.push_back(place(ND_coord(n)));
    for (Agedge_t* e : made) {
        LayoutEdgeOut path;
        // An edge that got no spline keeps an empty path, but is still pushed so that indexes
        // agree.
        if (e && ED_spl(e) && ED_spl(e)->size > 0) {
            const bezier& bz = ED_spl(e)->list[0];
            for (int k = 0; k < bz.size; ++k) path.points.push_back(place(bz.list[k]));
            if (bz.eflag) {
                path.hasArrow = true;
                path.arrowTip = place(bz.ep);
            }
        }
        out.edges.push_back(std::move(path));
    }
    // The layout data hangs on the graph, so it is freed before the graph is closed.
    gvFreeLayout(gvc, g);
    agclose(g);
    out.ok = true;
    return out;
}

#else

bool graphLayoutAvailable() { return false; }

std::string graphLayoutVersion() { return {}; }

GraphLayout layoutGraph(const std::vector<LayoutPoint>&, const std::vector<LayoutEdgeIn>&) {
    GraphLayout out;
    out.error = "built without Graphviz's library (libgvc)";
    return out;
}

#endif
