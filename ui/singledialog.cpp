#include "ui/singledialog.h"

#include <QGuiApplication>
#include <QScreen>

SingleDialog::SingleDialog(Factory factory) : m_factory(std::move(factory)) { }

QDialog *SingleDialog::open()
{
    if (!m_dialog) {
        QDialog *dialog = m_factory();
        if (!dialog)
            return nullptr;
        m_dialog = dialog;
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    }
    ensureDialog(m_dialog);
    return m_dialog;
}

QPoint SingleDialog::centredPosition(const QRect &area, const QSize &size)
{
    // QRect's right() and bottom() are the last pixel column and row; C++ division truncates
    // toward zero, so an area or window of odd size lands on the same pixel every time.
    const int centreX = (area.left() + area.right()) / 2;
    const int centreY = (area.top() + area.bottom()) / 2;
    return QPoint(centreX - size.width() / 2, centreY - size.height() / 2);
}

void SingleDialog::ensureDialog(QDialog *dialog)
{
    if (!dialog)
        return;
    if (!dialog->isVisible()) {
        dialog->show();
        if (QScreen *screen = QGuiApplication::primaryScreen())
            dialog->move(centredPosition(screen->availableGeometry(), dialog->size()));
    }
    dialog->raise();
    dialog->activateWindow();
}
