/*
 * Lays out the about box in code: four rich-text labels stacked in an inner grid, with a Close
 * button box beneath it in the dialog's outer grid. setupUi creates and places every widget, then
 * calls retranslateUi to fill in the texts. retranslateUi dereferences the label pointers, so it
 * only works after setupUi has run. It can be called again later to reset the texts.
 */
#include "aboutdialogui.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>

void AboutDialogUi::setupUi(QDialog *dialog)
{
    // A name the caller already gave the dialog is kept; only an unnamed one gets the default.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("AboutDialog"));
    dialog->resize(521, 402);

    // gridLayout_2 becomes the dialog's own layout; gridLayout is built unparented and nested into
    // it at row 0.
    gridLayout_2 = new QGridLayout(dialog);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    // Widgets go in out of order, but their row numbers fix the order on screen: name 0,
    // description 1, version 2, release date 3.
    gridLayout->addWidget(label_2, 1, 0, 1, 1);
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 0, 0, 1, 1);
    label_5 = new QLabel(dialog);
    label_5->setObjectName(QStringLiteral("label_5"));
    gridLayout->addWidget(label_5, 3, 0, 1, 1);
    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    gridLayout->addWidget(label_3, 2, 0, 1, 1);

    gridLayout_2->addLayout(gridLayout, 0, 0, 1, 1);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    // Close carries the reject role, so pressing it emits rejected() and ends the dialog through
    // reject().
    buttonBox->setStandardButtons(QDialogButtonBox::Close);
    gridLayout_2->addWidget(buttonBox, 1, 0, 1, 1);

    // Texts are set only once every label exists, since retranslateUi writes to each of them.
    retranslateUi(dialog);

    QObject::connect(buttonBox, SIGNAL(accepted()), dialog, SLOT(accept()));
    QObject::connect(buttonBox, SIGNAL(rejected()), dialog, SLOT(reject()));

    // Connects any slot named on_<object>_<signal> on the dialog to the objects named above.
    QMetaObject::connectSlotsByName(dialog);
}

// Each text is translated under the "AboutDialog" context and given as HTML, which makes the
// labels render it as rich text.
void AboutDialogUi::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("AboutDialog", "Dialog"));
    label_2->setText(QCoreApplication::translate(
        "AboutDialog",
        "<html><head/><body><p align=\"center\">A program for displaying network license log "
        "files</p></body></html>"));
    label->setText(QCoreApplication::translate(
        "AboutDialog",
        "<html><head/><body><p align=\"center\"><span style=\" font-size:12pt; "
        "font-weight:600;\">Velmora's Quillrun</span></p></body></html>"));
    label_5->setText(QCoreApplication::translate(
        "AboutDialog",
        "<html><head/><body><p align=\"center\">Release Date: August 25, "
        "2021</p></body></html>"));
    label_3->setText(QCoreApplication::translate(
        "AboutDialog", "<html><head/><body><p align=\"center\">Version 1.1</p></body></html>"));
}
