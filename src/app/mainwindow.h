#ifndef QUILLRUN_MAINWINDOW_H
#define QUILLRUN_MAINWINDOW_H

#include <QMainWindow>

class Dashboard;
class MainWindowUi;

// The one window of the viewer: a menu bar around the dashboard.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void promptForLogFile();
    void showAboutDialog();

private:
    MainWindowUi *ui;
    Dashboard *dashboard;
};

#endif // QUILLRUN_MAINWINDOW_H
