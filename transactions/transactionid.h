#pragma once

#include <QString>

// The ids of the web site's transactions as they arrive in routes and URLs. Only a plain decimal
// number from 1 up names one: anything else would start a transaction whose id the site never
// gave out, and its script would post that id to the web service.
namespace TransactionId {
// True, with the id, for ASCII digits alone whose value lies from 1 to 2147483647.
bool parse(const QString &text, int *id);
}
