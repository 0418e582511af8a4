/*
 * Puts the language into the file name, so "de" loads QtFerrow_de.qm, and returns the translator's
 * result.
 */
#include "tests/support/bundletranslation.h"

#include <QTranslator>

bool loadBundleTranslation(QTranslator &translator, const QString &language)
{
    return translator.load(QStringLiteral("QtFerrow_%1.qm").arg(language),
                           qEnvironmentVariable("FERROW_BUNDLE_DIR") + QStringLiteral("/Resources/Translations/"));
}
