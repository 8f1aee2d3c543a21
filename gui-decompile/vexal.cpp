// vexal: the windowed shell. A file named on the command line is opened.
#include <QApplication>
#include <QStyle>

#include "mainfrm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Where the recent-file list is kept.
    QApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QApplication::setApplicationName("vexal");
    QApplication::setWindowIcon(app.style()->standardIcon(QStyle::SP_ComputerIcon));

    CMainFrame frame;
    frame.locateData(CMainFrame::defaultDataFolders());
    frame.show();
    QStringList args = QApplication::arguments();
    if (args.size() > 1) frame.openDocument(args.at(1));
    return app.exec();
}
