/*
 * Checks the about dialog: its title and fixed size, four rich-text labels stacked from top to
 * bottom above a button box that holds only Close, and that both the Close button and Escape end
 * exec() with Rejected. Each test builds its own dialog. The last test sends its input from a
 * zero-delay timer, because exec() blocks until the dialog ends.
 */
#include "aboutdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsTitleAndCannotBeResized();
    void showsFourTextsTopToBottom();
    void closeButtonAndEscapeEndIt_data();
    void closeButtonAndEscapeEndIt();
};

void TestAboutDialog::showsTitleAndCannotBeResized()
{
    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Velmora Quillrun"));
    // Equal size, minimum and maximum pin the dialog at 521 x 402; the later resize to 900 x 700
    // checks that the pin holds on a shown window.
    QCOMPARE(dialog.size(), QSize(521, 402));
    QCOMPARE(dialog.minimumSize(), QSize(521, 402));
    QCOMPARE(dialog.maximumSize(), QSize(521, 402));

    dialog.resize(900, 700);
    QCOMPARE(dialog.size(), QSize(521, 402));
}

void TestAboutDialog::showsFourTextsTopToBottom()
{
    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QStringList expected {
        "<html><head/><body><p align=\"center\"><span style=\" font-size:12pt; "
        "font-weight:600;\">Velmora's Quillrun</span></p></body></html>",
        "<html><head/><body><p align=\"center\">A program for displaying network license log "
        "files</p></body></html>",
        "<html><head/><body><p align=\"center\">Version 1.1</p></body></html>",
        "<html><head/><body><p align=\"center\">Release Date: August 25, 2021</p></body></html>",
    };
    // Paired by index with expected, in the order the labels must stand from top to bottom.
    const QStringList names {"label", "label_2", "label_3", "label_5"};

    // Starting at -1 lets the first label pass even when its top is 0.
    int previousTop = -1;
    for (int i = 0; i < names.size(); ++i) {
        auto *label = dialog.findChild<QLabel *>(names[i]);
        QVERIFY2(label, qPrintable(names[i]));
        QCOMPARE(label->text(), expected[i]);
        QVERIFY(label->isVisible());
        // The markup must be rendered, not shown as literal tags.
        QVERIFY(label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())));
        // Taken in dialog coordinates, so labels sitting in different layouts compare on one
        // scale.
        const int top = label->mapTo(&dialog, QPoint(0, 0)).y();
        QVERIFY2(top > previousTop, qPrintable(names[i]));
        previousTop = top;
    }

    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Close);
    // The button box must stand below the last label.
    QVERIFY(buttons->mapTo(&dialog, QPoint(0, 0)).y() > previousTop);
}

void TestAboutDialog::closeButtonAndEscapeEndIt_data()
{
    QTest::addColumn<bool>("useEscape");
    QTest::newRow("Close button") << false;
    QTest::newRow("Escape key") << true;
}

void TestAboutDialog::closeButtonAndEscapeEndIt()
{
    QFETCH(bool, useEscape);

    AboutDialog dialog;
    // A zero-delay timer fires only once exec() has shown the dialog and runs its loop, so the key
    // or click reaches a shown modal dialog.
    QTimer::singleShot(0, &dialog, [&dialog, useEscape] {
        if (useEscape) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
        } else {
            auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
        }
    });
    // Should the input not end the dialog, this ends it with a result the test rejects.
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(42); });

    // Close in a box that holds only Close ends the dialog as a reject, so both rows expect
    // Rejected; the guard's 42 fails this compare.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
