// How long each thing a user does in vexal keeps the window from answering,
// on real files: every action runs on the window's thread, so its time is
// the time the window is frozen. The decompile itself runs on a worker; for
// it the longest stall of the event loop while it goes and ends is measured.
// Prints one line per action and file, then the slowest action per file.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graphview.h"
#include "mainfrm.h"
#include "mylistview.h"
#include "refs_panel.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace fs = std::filesystem;

namespace {

// Message boxes would wait for a click: this frame ignores them.
class QuietFrame : public CMainFrame {
public:
    void messageBox(const QString&, const QString&, int) override {}
};

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// The process's resident memory now, in MB (Linux; 0 elsewhere).
double residentMb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0) : 0;
}

// Runs the action and then the events it posted: the whole time the window
// does not answer.
double timed(const std::function<void()>& action) {
    QElapsedTimer t;
    t.start();
    action();
    QCoreApplication::processEvents();
    return ms(t);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName("vexal-bench");
    if (argc < 2) {
        std::fprintf(stderr, "usage: vexal_actions_bench FILE.exe...\n");
        return 2;
    }
    fs::path scratch = fs::temp_directory_path() / ("vexal_actions_" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(scratch);
    for (int i = 1; i < argc; ++i) {
        fs::path in = argv[i];
        fs::path exe = scratch / (in.stem().string() + ".exe");
        fs::copy_file(in, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
        std::vector<std::pair<std::string, double>> figures;
        auto note = [&](const std::string& what, double t) { figures.emplace_back(what, t); };

        QuietFrame frame;
        frame.resize(1400, 900);
        frame.show();
        QCoreApplication::processEvents();
        note("open the file", timed([&] { frame.openDocument(QString::fromStdString(exe.string())); }));

        // The run: the longest the event loop was away while it went and ended.
        QElapsedTimer run;
        run.start();
        double stall = timed([&] { frame.command(ID_DECOMPILE)->trigger(); });
        while (frame.document()->isRunning()) {
            stall = std::max(stall, timed([] {}));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stall = std::max(stall, timed([] {}));
        const double runSeconds = ms(run) / 1000.0;
        note("decompile (longest stall)", stall);

        CMyListView* list = frame.listView();
        FunctionListModel* model = list->functionModel();
        const int rows = model->rowCount();
        if (rows < 2) {
            std::printf("%s: no procedures\n", in.filename().string().c_str());
            continue;
        }
        // A long text is added a part per turn of the event loop: the
        // longest turn until both panes hold it whole.
        const double memoryBefore = residentMb();
        double allFunc = timed([&] { list->showRow(0); });
        QElapsedTimer whole;
        whole.start();
        while (frame.listingView()->isLoading() || frame.cView()->isLoading())
            allFunc = std::max(allFunc, timed([] {}));
        const double allFuncWhole = ms(whole);
        std::printf("AllFunc: resident memory %.0f MB before, %.0f MB once shown\n", memoryBefore, residentMb());
        note("show AllFunc (longest turn; whole after " + std::to_string(static_cast<int>(allFuncWhole)) + " ms more)",
             allFunc);
        note("find in AllFunc's listing", timed([&] { frame.listingView()->findText("PUSH", false); }));
        frame.listingView()->clearSearch();

        // The largest procedure by listing lines, and the one with most blocks.
        int largest = 1, largestLines = 0, widest = 1;
        size_t widestBlocks = 0;
        double slowestRow = 0;
        for (int r = 1; r < rows; ++r) {
            slowestRow = std::max(slowestRow, timed([&] { list->showRow(r); }));
            int n = frame.listingView()->document()->blockCount();
            if (n > largestLines) largest = r, largestLines = n;
            if (const ProcGraph* g = frame.document()->procGraph(r); g && g->blocks.size() > widestBlocks)
                widest = r, widestBlocks = g->blocks.size();
        }
        note("show a procedure (slowest of all)", slowestRow);
        list->showRow(largest);
        QCoreApplication::processEvents();
        note("go to the last line of the largest", timed([&] { frame.goToAddress(frame.listingView()->addressOfLine(largestLines - 2)); }));
        list->showRow(widest);
        QCoreApplication::processEvents();
        QElapsedTimer drawn;
        drawn.start();
        double graphTab = timed([&] { frame.middleTabs()->setCurrentWidget(frame.graphView()); });
        // The layout runs on a worker: the longest the window was away while it went and ended.
        while (frame.graphView()->isLayingOut()) {
            graphTab = std::max(graphTab, timed([] {}));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        note("Graph tab of the most blocks (" + std::to_string(widestBlocks) + ", drawn after " +
                 std::to_string(static_cast<int>(ms(drawn))) + " ms)",
             graphTab);
        frame.middleTabs()->setCurrentIndex(0);
        note("sort the list by name", timed([&] { list->sortByColumn(0, Qt::AscendingOrder); }));
        note("filter the list", timed([&] { frame.filterBox()->setText("proc_1"); }));
        frame.filterBox()->clear();
        list->sortByColumn(-1, Qt::AscendingOrder);
        QCoreApplication::processEvents();

        RefsPanel* refs = frame.refsPanel();
        note("Find Everywhere \"push\"", timed([&] {
                 frame.command(ID_FIND_EVERYWHERE)->trigger();
                 refs->findBox()->setText("push");
                 emit refs->findBox()->returnPressed();
             }));
        note("open the Strings tab", timed([&] { frame.command(ID_SHOW_STRINGS)->trigger(); }));
        note("filter the strings", timed([&] { refs->filterBox(RefsPanel::StringsTab)->setText("e"); }));
        // The procedure with the most callers, shown with the Calls tab open.
        int mostCalled = 1;
        size_t callers = 0;
        if (auto r = frame.document()->programRefs())
            for (const ProcRefs& p : r->procs)
                if (p.callers.size() > callers) {
                    int row = model->rowOfName(QString::fromStdString(p.name));
                    if (row > 0) mostCalled = row, callers = p.callers.size();
                }
        frame.command(ID_SHOW_CALLS)->trigger();
        note("show the most called (" + std::to_string(callers) + " callers) with Calls open",
             timed([&] { list->showRow(mostCalled); }));

        std::printf("%s: %d procedures, %d listing lines in the largest, run %.2f s on the worker\n",
                    in.filename().string().c_str(), rows - 1, largestLines, runSeconds);
        auto slowest = figures.front();
        for (const auto& [what, t] : figures) {
            std::printf("  %-52s %9.1f ms\n", what.c_str(), t);
            if (t > slowest.second) slowest = {what, t};
        }
        std::printf("  slowest: %s, %.1f ms\n", slowest.first.c_str(), slowest.second);
    }
    fs::remove_all(scratch);
    return 0;
}
