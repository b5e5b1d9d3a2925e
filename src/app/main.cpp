/*
 * Starts the viewer with high-DPI scaling and its single main window.
 */
#include "highdpi.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    enableHighDpiScaling();
    QApplication app(argc, argv);
    int result;
    {
        // Scoped so the window is destroyed while the application still exists.
        MainWindow window(nullptr);
        window.show();
        result = app.exec();
    }
    return result;
}
