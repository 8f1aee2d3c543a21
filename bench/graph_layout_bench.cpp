// Graph layout through Graphviz's library, as the shell's Graph tab does it:
// per file, the procedure with the most blocks, its blocks and edges, and
// the time of the layout (node sizes as the tab gives them: 7 points per
// character, 13 per line, the node's text being its instruction lines).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "controlflow/graph_view.h"
#include "driver/driver.h"
#include "graph_layout.h"
#include "pipeline/diagnostics.h"
#include "pipeline/settings.h"

namespace fs = std::filesystem;

namespace {

double layoutSeconds(const ProcGraph& g, bool* ok) {
    std::vector<LayoutPoint> sizes;
    for (const GraphBlock& b : g.blocks) {
        size_t width = 40;
        for (const std::string& l : b.lines) width = std::max(width, std::min<size_t>(l.size(), 72));
        sizes.push_back({7.0 * static_cast<double>(width) + 12, 13.0 * static_cast<double>(b.lines.size() + 1) + 12});
    }
    std::vector<LayoutEdgeIn> edges;
    for (const GraphEdge& e : g.edges) edges.push_back({e.from, e.to});
    auto start = std::chrono::steady_clock::now();
    GraphLayout layout = layoutGraph(sizes, edges);
    *ok = layout.ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: graph_layout_bench FILE.exe...\n");
        return 2;
    }
    if (!graphLayoutAvailable()) {
        std::fprintf(stderr, "graph_layout_bench: built without Graphviz's library\n");
        return 1;
    }
    gSettings.dataDir = CRV_BINARY_DIR;
    setQuiet(true);
    std::printf("%-32s %8s %-24s %7s %7s %9s\n", "file", "procs", "largest procedure", "blocks", "edges", "layout s");
    for (int i = 1; i < argc; ++i) {
        std::string text, reason;
        fs::path exe = argv[i];
        if (runDump(exe.c_str(), "structure", &text, &reason) != RunStatus::Ok) {
            std::printf("%-32s failed: %s\n", exe.filename().c_str(), reason.c_str());
            continue;
        }
        std::vector<ProcGraph> graphs = runGraphs();
        const ProcGraph* largest = nullptr;
        for (const ProcGraph& g : graphs)
            if (!largest || g.blocks.size() > largest->blocks.size()) largest = &g;
        if (!largest) {
            std::printf("%-32s %8zu (no graph)\n", exe.filename().c_str(), graphs.size());
            continue;
        }
        bool ok = false;
        double secs = layoutSeconds(*largest, &ok);
        std::printf("%-32s %8zu %-24.24s %7zu %7zu %9.3f%s\n", exe.filename().c_str(), graphs.size(),
                    largest->name.c_str(), largest->blocks.size(), largest->edges.size(), secs, ok ? "" : " (failed)");
    }
    return 0;
}
