#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The desktop hands the program its own URLs (x-scheme-handler/wexl) as command-line text.
// Only URLs of the program's scheme are opened; anything else, and text that is not UTF-8,
// is refused, so another scheme or a file:// target never reaches the desktop through us.
class DesktopUrlHandler
{
public:
    static QString scheme() { return QStringLiteral("wexl"); }

    // The URL to open for the given bytes, or an invalid URL when they are refused. The one rule
    // for links given at start and links forwarded by a second instance.
    static QUrl urlToOpen(const QByteArray &utf8Text);
    // The same for text already decoded; text that carries the replacement character (what
    // decoding leaves of bytes that were not UTF-8) is refused.
    static QUrl urlToOpen(const QString &text);
};
