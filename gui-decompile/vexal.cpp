// vexal: the windowed shell. A file named on the command line is opened.
#include <QApplication>
#include <QStyle>

#include "mainfrm.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Where the settings (recent files, output folder, window geometry) are kept.
    QApplication::setOrganizationName("Corvalt");
    QApplication::setApplicationName("vexal");
    QApplication::setApplicationVersion(CRV_VERSION);
    QApplication::setWindowIcon(app.style()->standardIcon(QStyle::SP_ComputerIcon));

    CMainFrame frame;
    frame.locateData(CMainFrame::defaultDataFolders());
    frame.show();
    QStringList args = QApplication::arguments();
    if (args.size() > 1) frame.openDocument(args.at(1));
    return app.exec();
}
