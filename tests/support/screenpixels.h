#pragma once

// What the X server shows, read back from the root window, and counts of pixels by colour: for
// tests that check real windows by region.

#include <QColor>
#include <QImage>
#include <QRect>

#include <functional>

class QWidget;

namespace ScreenPixels {
// A rectangle of the primary screen.
QImage grab(const QRect &rect);
// A widget's rectangle (or a part of it, in the widget's coordinates).
QImage grab(QWidget *widget, QRect part = QRect());
// The pixels of the image that pass the test.
int count(const QImage &image, const std::function<bool(const QColor &)> &test);
}
