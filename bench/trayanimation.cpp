// trayanimation: the tray icon alone, turning its arrows for one running activity until the
// process is ended, so that traybench.py can measure what the animation costs on an X display
// with a tray host. The program itself animates only for transactions, which this build's
// services do not run yet.

#include "core/ferrowsettings.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    FerrowSettings settings;
    FerrowTrayModel model(nullptr, nullptr, &settings);
    FerrowTray tray(&model, nullptr, &settings);
    tray.show();
    model.addDevice(QStringLiteral("BENCH0001"), QString());
    model.addActiviy(QStringLiteral("Transaction"), QStringLiteral("1"));
    QTextStream(stdout) << "animating" << Qt::endl;
    return app.exec();
}
