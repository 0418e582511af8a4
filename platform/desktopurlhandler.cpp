/*
 * Decides whether text handed over as a link becomes a URL. Bytes are first decoded strictly as
 * UTF-8, then both entry points go through the same tests, and a refusal is a default, invalid
 * QUrl.
 */
#include "platform/desktopurlhandler.h"

#include <QTextCodec>

QUrl DesktopUrlHandler::urlToOpen(const QByteArray &utf8Text)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(utf8Text.constData(), utf8Text.size(), &state);
    // remainingChars counts a sequence cut off at the end, which is refused too.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QUrl();
    return urlToOpen(text);
}

QUrl DesktopUrlHandler::urlToOpen(const QString &text)
{
    if (text.contains(QChar::ReplacementCharacter) || text.contains(QChar::Null))
        return QUrl();
    // Schemes are case-insensitive ("WEXL:" is ours too); QUrl lower-cases the one it parses.
    if (!text.startsWith(scheme() + QLatin1Char(':'), Qt::CaseInsensitive))
        return QUrl();
    const QUrl url(text);
    if (!url.isValid() || url.scheme() != scheme())
        return QUrl();
    return url;
}
