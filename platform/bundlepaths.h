#pragma once

#include <QString>

// Where the program finds its own files. The executable lives in bin/ with Resources/,
// Frameworks/ and Tools/ beside it, in the build tree as in an installed copy.
class BundlePaths
{
public:
    // The executable's folder.
    static QString binDir();
    static QString resourcesDir();
    static QString frameworksDir();
    static QString toolsDir();
    // The translations folder, written the way start-up logs it: the executable's folder
    // followed by "/../Resources/Translations/".
    static QString translationsDir();
    static QString scriptPackagePath();
};
