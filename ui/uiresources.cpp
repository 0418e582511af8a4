#include "ui/uiresources.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtGlobal>

// Q_INIT_RESOURCE must stand outside any namespace.
static void initImages()
{
    Q_INIT_RESOURCE(images);
}

void UiResources::ensureLoaded()
{
    static const bool loaded = (initImages(), true);
    Q_UNUSED(loaded);
}

QString UiResources::qtTranslationsFolder()
{
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
}

bool UiResources::loadQtTranslation(QTranslator *translator, const QString &language)
{
    // By locale, so that "zh" finds the system's qtbase_zh_CN beside a plain qtbase_de.
    return translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"), qtTranslationsFolder());
}
