#include "mainwindow.h"

#include "aboutdialog.h"
#include "dashboard.h"
#include "mainwindowui.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowUi)
{
    ui->setupUi(this);

    // Replaces the form's placeholder, which QMainWindow deletes.
    dashboard = new Dashboard;
    setCentralWidget(dashboard);

    ui->statusbar->hide();
    setWindowTitle(QStringLiteral("Velmora Quillrun"));

    connect(ui->actionExit, &QAction::triggered, ui->actionExit, [this] { close(); });
    connect(ui->actionAbout, &QAction::triggered, ui->actionAbout, [this] {
        AboutDialog about(this);
        about.exec();
    });
    connect(ui->actionLogFile, SIGNAL(triggered()), this, SLOT(promptForLogFile()));
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::promptForLogFile()
{
    // No parent: the dialog is a top-level window of its own, living only for this call.
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    // Rotated logs (BrennmoorServer.log.1) are logs too, and the filter alone hid them.
    dialog.setNameFilters({QStringLiteral("Log (*.log)"), QStringLiteral("All files (*)")});
    // The default log path is relative; given as is, the dialog would preselect a file of that
    // name in the working folder itself rather than the log that is shown.
    const QString shown = dashboard->logFilePath();
    if (!shown.isEmpty())
        dialog.selectFile(QFileInfo(shown).absoluteFilePath());
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QStringList files = dialog.selectedFiles();
    if (files.size() == 1)
        dashboard->setLogFile(files.first());
}

void MainWindow::showAboutDialog()
{
    AboutDialog about(this);
    about.exec();
}
