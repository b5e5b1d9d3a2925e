#ifndef QUILLRUN_ABOUTDIALOGUI_H
#define QUILLRUN_ABOUTDIALOGUI_H

class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QLabel;

// Builds the about box by hand, the way a generated form would.
class AboutDialogUi
{
public:
    QGridLayout *gridLayout_2 = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *label = nullptr;
    QLabel *label_5 = nullptr;
    QLabel *label_3 = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

#endif // QUILLRUN_ABOUTDIALOGUI_H
