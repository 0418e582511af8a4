/*
 * Reads pixels of the primary screen into an image and counts those that satisfy a predicate; the
 * widget overload only translates its rectangle to global coordinates and hands it on.
 */
#include "tests/support/screenpixels.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

QImage ScreenPixels::grab(const QRect &rect)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

QImage ScreenPixels::grab(QWidget *widget, QRect part)
{
    // A default QRect() is null, so leaving out the part means the whole widget.
    if (part.isNull())
        part = widget->rect();
    return grab(QRect(widget->mapToGlobal(part.topLeft()), part.size()));
}

int ScreenPixels::count(const QImage &image, const std::function<bool(const QColor &)> &test)
{
    int found = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (test(image.pixelColor(x, y)))
                ++found;
        }
    }
    return found;
}
