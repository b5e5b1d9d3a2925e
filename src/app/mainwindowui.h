#ifndef QUILLRUN_MAINWINDOWUI_H
#define QUILLRUN_MAINWINDOWUI_H

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QWidget;

// Builds the main window's menus by hand, the way a generated form would, so
// that object names and translatable texts stay in one place.
class MainWindowUi
{
public:
    QAction *actionExit = nullptr;
    QAction *actionLogFile = nullptr;
    QAction *actionAbout = nullptr;
    QWidget *centralwidget = nullptr;
    QMenuBar *menubar = nullptr;
    QMenu *menuEdit = nullptr;
    QMenu *menuFile = nullptr;
    QStatusBar *statusbar = nullptr;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

#endif // QUILLRUN_MAINWINDOWUI_H
