#pragma once

// The transaction controller script tests/transactions/scripts/wholetransaction.js, shared by the
// transaction tests and the tests of the program's tray: it runs whole transactions step by step
// and notes what it does in the global "progress" and on the log ("WholeTransaction: ...").

#include "tests/support/fixturescript.h"

namespace WholeTransactionScript {
inline QByteArray controllerScript()
{
    return FixtureScript::read(QStringLiteral("tests/transactions/scripts/wholetransaction.js"));
}
} // namespace WholeTransactionScript
