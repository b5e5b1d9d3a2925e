#ifndef QUILLRUN_ABOUTDIALOG_H
#define QUILLRUN_ABOUTDIALOG_H

#include <QDialog>

class AboutDialogUi;

// The about box: product name, description, version and release date.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    AboutDialogUi *ui;
};

#endif // QUILLRUN_ABOUTDIALOG_H
