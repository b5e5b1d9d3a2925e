/*
 * Draws the window's own focus frame over the finished button while it holds the keyboard focus.
 */
#include "framedtoolbutton.h"

#include "focusframe.h"

void FramedToolButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (hasFocus())
        paintFocusFrame(this);
}
