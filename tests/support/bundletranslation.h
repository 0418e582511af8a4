#pragma once

#include <QString>

class QTranslator;

// Loads the program's translation for `language` ("de", "fr", ...) from the built bundle's
// Resources/Translations folder, as the program finds it (FERROW_BUNDLE_DIR). False when the
// bundle holds none.
bool loadBundleTranslation(QTranslator &translator, const QString &language);
