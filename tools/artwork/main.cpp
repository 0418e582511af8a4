// Draws the program's own artwork: grey and blue round badges with two chasing arrows (the tray
// icon idle and busy, and four frames with the arrows turned further for the busy animation), and
// the 34 x 34 check mark and warning sign of the progress windows.
//
// Usage: ferrowartwork <folder>   (the repository's resources/Images)

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>

namespace {

constexpr int BadgeSize = 128;
constexpr int MarkSize = 34;
const QColor IdleColour(140, 140, 140);
const QColor BusyColour(28, 92, 204);
// The frames turn the arrows by this much each, so four frames and the still image make half a
// turn, after which the two arrows look the same again.
constexpr qreal FrameStepDegrees = 36.0;

// One arrow: an arc of a quarter and a bit around the centre, with its head at the leading end.
void drawArrow(QPainter &painter, qreal radius, qreal startDegrees)
{
    const qreal sweep = 120.0;
    const QRectF circle(-radius, -radius, 2 * radius, 2 * radius);
    QPainterPath arc;
    arc.arcMoveTo(circle, startDegrees);
    arc.arcTo(circle, startDegrees, sweep);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arc);

    const qreal end = qDegreesToRadians(startDegrees + sweep);
    const QPointF tip(radius * qCos(end), -radius * qSin(end));
    // The tangent of a counter-clockwise arc in screen coordinates.
    const QPointF along(-qSin(end), -qCos(end));
    const QPointF across(qCos(end), -qSin(end));
    const qreal head = radius * 0.45;
    QPainterPath arrowHead;
    arrowHead.moveTo(tip + along * head * 0.7);
    arrowHead.lineTo(tip + across * head * 0.55);
    arrowHead.lineTo(tip - across * head * 0.55);
    arrowHead.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(arrowHead);
}

QImage badge(const QColor &colour, qreal turnDegrees)
{
    QImage image(BadgeSize, BadgeSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(140), 4));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(4, 4, BadgeSize - 8, BadgeSize - 8));

    painter.translate(BadgeSize / 2.0, BadgeSize / 2.0);
    const qreal radius = BadgeSize * 0.27;
    for (int arrow = 0; arrow < 2; ++arrow) {
        painter.setPen(QPen(Qt::white, BadgeSize * 0.085, Qt::SolidLine, Qt::FlatCap));
        drawArrow(painter, radius, 90.0 - turnDegrees + arrow * 180.0);
    }
    return image;
}

QImage checkMark()
{
    QImage image(MarkSize, MarkSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(46, 160, 67));
    painter.drawEllipse(QRectF(1, 1, MarkSize - 2, MarkSize - 2));
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(9, 18);
    tick.lineTo(15, 24);
    tick.lineTo(25, 11);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
    return image;
}

QImage warningSign()
{
    QImage image(MarkSize, MarkSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(MarkSize / 2.0, 2);
    triangle.lineTo(MarkSize - 2, MarkSize - 3);
    triangle.lineTo(2, MarkSize - 3);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(150, 100, 0), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(245, 180, 20));
    painter.drawPath(triangle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(MarkSize / 2.0 - 2, 11, 4, 12), 2, 2);
    painter.drawEllipse(QPointF(MarkSize / 2.0, 27), 2.2, 2.2);
    return image;
}

bool save(const QImage &image, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "ferrowartwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ferrowartwork <folder>\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "ferrowartwork: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = save(badge(IdleColour, 0), folder, QStringLiteral("VelotideExpress_Inactive.png"));
    ok = save(badge(BusyColour, 0), folder, QStringLiteral("VelotideExpress_Active.png")) && ok;
    for (int frame = 1; frame <= 4; ++frame)
        ok = save(badge(BusyColour, frame * FrameStepDegrees), folder,
                  QStringLiteral("VelotideExpress_Active_%1.png").arg(frame))
            && ok;
    ok = save(checkMark(), folder, QStringLiteral("step_check.png")) && ok;
    ok = save(warningSign(), folder, QStringLiteral("step_warning.png")) && ok;
    return ok ? 0 : 1;
}
