#ifndef QUILLRUN_FRAMEDTOOLBUTTON_H
#define QUILLRUN_FRAMEDTOOLBUTTON_H

#include <QToolButton>

// A tool button that shows the keyboard's focus with the window's own frame:
// the bar's white style sheet leaves the style's focus mark almost white.
class FramedToolButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif
