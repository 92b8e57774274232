// The look the program's windows share: their font, the button-face background and plain-text hints.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

// "MS Sans Serif" 8 pt, or the platform's sans font of that size where it is missing.
QFont WindowFont();
// The system's button-face colour.
QColor ButtonFaceColor();
void SetButtonFaceBackground(QWidget* Widget);
// Paints an input control (edit, list, drop-down) in `Color` instead of the usual white.
void SetControlColor(QWidget* Widget, const QColor& Color);
QColor ControlColor(const QWidget* Widget);
// Places `Window`'s frame, title bar included, in the middle of the primary screen's free area.
void CentreOnScreen(QWidget* Window);
// The first time `Window` is shown: made as small as the screen's free area where it is larger (a bench
// PC's 1024x768, say), then centred on it. Where the user moves or sizes it afterwards, it stays.
void FitAndCentreWhenFirstShown(QWidget* Window);
// Writes `Widget`'s text in red: a warning beside a control (a version check switched off, a problem told).
void SetRedText(QWidget* Widget);
// Every hint the program's windows show is plain text, whatever it holds: a hint may carry text from
// outside (a port's name, the name a holder of the port gives itself), which must never turn into markup.
// Installs one filter on the application object; further calls do nothing.
void ShowHintsAsPlainText();
// `Text` as markup that shows exactly `Text`: characters escaped, blanks and line breaks kept.
QString PlainTextMarkup(const QString& Text);
