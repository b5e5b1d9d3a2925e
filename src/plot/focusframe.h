#ifndef QUILLRUN_FOCUSFRAME_H
#define QUILLRUN_FOCUSFRAME_H

#include <QColor>

class QWidget;

// The frame that shows where the keys go, the same on every widget that takes
// them: two pixels in the line's blue, 6.3:1 on white. The styles' own focus
// marks, drawn on the white the window is given, kept about 1.2:1 and could
// not be seen.
QColor focusFrameColour();

// Frames the inside of target's rectangle; call it at the end of a paint of
// target, after what the widget itself draws.
void paintFocusFrame(QWidget *target);

#endif
