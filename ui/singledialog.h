#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>

// One window of a kind at most (the options, the log, the About box). The first open() creates
// the window through the factory, without parent, and lets it delete itself when it finishes;
// every open() then brings it on screen with ensureDialog(). Once the window has finished and
// gone, the next open() makes a new one.
class SingleDialog
{
public:
    using Factory = std::function<QDialog *()>;

    explicit SingleDialog(Factory factory);

    // The window, created when there is none; shown centred when it was not on screen, and
    // brought to the front in every case.
    QDialog *open();
    // The current window; null before the first open() and after it deleted itself.
    QDialog *dialog() const { return m_dialog.data(); }

    // Shows a hidden window, centred on the primary screen's available area, then raises and
    // activates it; a window already on screen keeps its place.
    static void ensureDialog(QDialog *dialog);
    // The top-left corner that centres a window of the given size (without frame) in the area:
    // the area's centre pixel, ((left + right) / 2, (top + bottom) / 2), less half the size.
    static QPoint centredPosition(const QRect &area, const QSize &size);

private:
    Factory m_factory;
    QPointer<QDialog> m_dialog;
};
