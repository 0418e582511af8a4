#include "ui/uiresources.h"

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
