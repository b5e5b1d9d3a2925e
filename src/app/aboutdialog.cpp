/*
 * Wraps the hand-built about form in a fixed-size dialog.
 */
#include "aboutdialog.h"

#include "aboutdialogui.h"

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new AboutDialogUi)
{
    ui->setupUi(this);
    // Must follow setupUi, whose retranslateUi titles the window "Dialog".
    setWindowTitle(QStringLiteral("Velmora Quillrun"));
    setFixedSize(size());
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
