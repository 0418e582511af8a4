/*
 * Hands Message the fixed name UrlSchemeService; the URL is set later.
 */
#include "transactions/unhandledurlmessage.h"

UnhandledUrlMessage::UnhandledUrlMessage(QObject *parent) : Message(QStringLiteral("UrlSchemeService"), parent) { }
