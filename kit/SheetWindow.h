#pragma once

class QDialog;

namespace korvane::SheetWindow {

// Makes `dialog` a sheet of the window it belongs to, as the window manager
// sees it: a dialog transient for that window, modal to it, with a title
// and a close button but no minimise or maximise (a sheet is never left
// behind on its own). Qt centres it over the window when it is shown; it
// keeps that centre as its content changes its width.
void dress(QDialog *dialog);

// Puts the dialog's frame over the centre of its window's frame, as the
// window manager has framed both.
void centre(QDialog *dialog);

// Gives the keyboard to the dialog's default button where one shows, so
// Return and the focus ring are on its main action, not on the first
// button of the tab order.
void focusDefault(QDialog *dialog);

} // namespace korvane::SheetWindow
