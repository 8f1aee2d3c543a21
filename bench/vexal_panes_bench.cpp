// How long vexal takes to show what a user asks for, on real files: the
// whole listing and C ("AllFunc", coloured), one procedure's texts, a search
// over the whole listing, and the cross-highlighting of every C line of the
// largest procedure. Runs the real frame headless; prints one row per file.
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "mainfrm.h"
#include "mylistview.h"
#include "vexaldoc.h"
#include "vexalview.h"
#include "vexalview2.h"

namespace fs = std::filesystem;

namespace {

// Message boxes would wait for a click: this frame only counts them.
class QuietFrame : public CMainFrame {
public:
    void messageBox(const QString&, const QString&, int) override {}
};

double ms(QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vexal_panes_bench FILE.exe...\n");
        return 2;
    }
    fs::path scratch = fs::temp_directory_path() / ("vexal_bench_" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(scratch);
    std::printf("%-44s %8s %8s %10s %10s %9s %12s\n", "file", "procs", "lines", "AllFunc ms", "proc ms", "find ms",
                "links us/ln");
    for (int i = 1; i < argc; ++i) {
        fs::path in = argv[i];
        fs::path exe = scratch / (in.stem().string() + ".exe");
        fs::copy_file(in, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
        QuietFrame frame;
        frame.resize(1400, 900);
        frame.show();
        frame.openDocument(QString::fromStdString(exe.string()));
        frame.command(ID_DECOMPILE)->trigger();
        while (frame.document()->isRunning()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QCoreApplication::processEvents();
        CMyListView* list = frame.listView();
        int rows = list->functionModel()->rowCount();
        if (rows < 2) {
            std::printf("%-44s (no procedures)\n", in.filename().string().c_str());
            continue;
        }
        QElapsedTimer t;
        t.start();
        list->showRow(0);
        QCoreApplication::processEvents();
        double all = ms(t);
        int lines = frame.listingView()->document()->blockCount();

        QElapsedTimer f;
        f.start();
        frame.listingView()->findText("PUSH", false);
        double find = ms(f);
        frame.listingView()->clearSearch();

        // Every procedure once; the largest C text is kept for the links.
        double perProc = 0;
        int largest = 1, largestLines = 0;
        for (int r = 1; r < rows; ++r) {
            t.restart();
            list->showRow(r);
            QCoreApplication::processEvents();
            perProc += ms(t);
            int n = frame.cView()->document()->blockCount();
            if (n > largestLines) {
                largest = r;
                largestLines = n;
            }
        }
        list->showRow(largest);
        QCoreApplication::processEvents();
        t.restart();
        for (int k = 0; k < largestLines; ++k) frame.cView()->goToLine(k);
        double links = ms(t) * 1000.0 / std::max(1, largestLines);
        std::printf("%-44s %8d %8d %10.1f %10.2f %9.1f %12.1f\n", in.filename().string().c_str(), rows - 1, lines, all,
                    perProc / (rows - 1), find, links);
    }
    fs::remove_all(scratch);
    return 0;
}
