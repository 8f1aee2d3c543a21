/*
 * Builds the About box around a block of text that is put together separately, so the text can be
 * had without opening a dialog. The text comes from the global settings, the file system and the
 * graph layout library at the moment of the call; the dialog takes it once, on construction.
 */
#include "aboutdlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "graph_layout.h"
#include "pipeline/settings.h"

QString CAboutDlg::aboutText() {
    const QString data = QString::fromStdString(gSettings.dataDir);
    const std::string graphviz = graphLayoutVersion();
    QStringList lines;
    lines << QStringLiteral("Corvalt Version %1").arg(CRV_VERSION);
    lines << QString();
    // With no data folder set, the current directory is reported.
    const QDir folder(data.isEmpty() ? QStringLiteral(".") : data);
    // Both values go into one arg call, so a "%2" inside the folder's path is not taken for a
    // marker.
    lines << QStringLiteral("Data folder: %1%2")
                 .arg(QDir::toNativeSeparators(folder.absolutePath()),
                      folder.exists("ProtoType.dat") ? QString() : QStringLiteral(" (holds no ProtoType.dat)"));
    // qVersion is the Qt loaded at run time, QT_VERSION_STR the one compiled against; the two can
    // differ.
    lines << QStringLiteral("Libraries: Qt %1 (built with %2), Graphviz %3")
                 .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
                      graphviz.empty() ? QStringLiteral("not built in") : QString::fromStdString(graphviz));
    return lines.join('\n');
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Corvalt");
    auto* icon = new QLabel;
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    auto* text = new QLabel(aboutText());
    text->setObjectName("aboutText");
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Holds the dialog at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
