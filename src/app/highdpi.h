#ifndef QUILLRUN_HIGHDPI_H
#define QUILLRUN_HIGHDPI_H

// Asks Qt to scale the whole window to the screen's resolution, pictures
// included, at fractional factors too (150 % stays 1.5, not 2). Qt 6 scales by
// itself; Qt 5 draws everything at half size on a 200 % screen unless asked.
// Must run before the application object is made.
void enableHighDpiScaling();

#endif
