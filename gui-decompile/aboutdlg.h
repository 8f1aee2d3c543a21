// The About box: the version, the data folder in use and the libraries.
#pragma once
#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    static QString aboutText();
};
