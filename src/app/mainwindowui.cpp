/*
 * Builds the main window's chrome in code: a File menu holding Exit, an Edit menu holding Open Log
 * File and About, a placeholder central widget and a status bar. setupUi creates the actions and
 * menus and wires them together, then calls retranslateUi for titles, texts and shortcuts.
 * retranslateUi needs every pointer set, so setupUi must run first. The actions are owned by the
 * window, so callers connect to them through these members.
 */
#include "mainwindowui.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QStatusBar>
#include <QWidget>

void MainWindowUi::setupUi(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(800, 600);

    actionExit = new QAction(window);
    actionExit->setObjectName(QStringLiteral("actionExit"));
    actionLogFile = new QAction(window);
    actionLogFile->setObjectName(QStringLiteral("actionLogFile"));
    actionAbout = new QAction(window);
    actionAbout->setObjectName(QStringLiteral("actionAbout"));

    centralwidget = new QWidget(window);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    // A placeholder only: MainWindow puts its dashboard in its place, and setCentralWidget deletes
    // this widget.
    window->setCentralWidget(centralwidget);

    menubar = new QMenuBar(window);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setGeometry(QRect(0, 0, 800, 18));
    menuEdit = new QMenu(menubar);
    menuEdit->setObjectName(QStringLiteral("menuEdit"));
    menuFile = new QMenu(menubar);
    menuFile->setObjectName(QStringLiteral("menuFile"));
    window->setMenuBar(menubar);

    statusbar = new QStatusBar(window);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    window->setStatusBar(statusbar);

    // Menus appear in the order they are added, so File stands left of Edit.
    menubar->addAction(menuFile->menuAction());
    menubar->addAction(menuEdit->menuAction());
    menuEdit->addAction(actionLogFile);
    menuEdit->addAction(actionAbout);
    menuFile->addAction(actionExit);

    // Comes after every action and menu exists, since retranslateUi sets text on each of them.
    retranslateUi(window);

    QMetaObject::connectSlotsByName(window);
}

void MainWindowUi::retranslateUi(QMainWindow *window)
{
    // A placeholder title; MainWindow sets its own title after setupUi returns.
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "MainWindow"));
    // The underlined letters open the menus and choose their entries from the
    // keyboard (Alt+F, Alt+E, then the letter).
    actionExit->setText(QCoreApplication::translate("MainWindow", "E&xit"));
    // The key string itself goes through translation, so a translation can change the shortcut as
    // well as the label; QKeySequence parses it.
    actionExit->setShortcut(QKeySequence(QCoreApplication::translate("MainWindow", "Ctrl+Q")));
    actionLogFile->setText(QCoreApplication::translate("MainWindow", "&Open Log File"));
    actionLogFile->setShortcut(QKeySequence(QCoreApplication::translate("MainWindow", "Ctrl+O")));
    actionAbout->setText(QCoreApplication::translate("MainWindow", "&About"));
    menuEdit->setTitle(QCoreApplication::translate("MainWindow", "&Edit"));
    menuFile->setTitle(QCoreApplication::translate("MainWindow", "&File"));
}
