#pragma once

// The user interface's images live in a static library, whose resource data the linker keeps only
// when something asks for it; every window that shows an image calls this first.
#include <QString>

class QTranslator;

namespace UiResources {
void ensureLoaded();

// Qt's own texts (the standard buttons Yes, No, OK, Cancel and its dialogs) for the program's
// language, from the system's Qt translations folder. False when the system has none for it.
bool loadQtTranslation(QTranslator *translator, const QString &language);
// Where loadQtTranslation looks.
QString qtTranslationsFolder();
}
