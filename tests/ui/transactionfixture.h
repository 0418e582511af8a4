#pragma once

// Transaction controllers for the user interface's tests: real controllers, built on a script
// type of the fixture's own engine whose answers the test sets (active, wanting an observer), and
// the message that announces one.

#include "scripting/scriptengine.h"
#include "tests/support/fixturescript.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactioncontrollercreatedmessage.h"

#include <QPair>
#include <QScriptEngine>
#include <QVariantMap>

#include <memory>

namespace TransactionFixture {
inline std::unique_ptr<ScriptEngine> &engineHolder()
{
    static std::unique_ptr<ScriptEngine> holder;
    return holder;
}

// One engine for the test, with the "TransactionController" type of
// tests/ui/scripts/settablecontroller.js, whose isActive answers the object's "active" and whose
// "needsObserver" member the test sets. Made on first use; the test releases it in
// cleanupTestCase, once its controllers are gone.
inline ScriptEngine *engine()
{
    std::unique_ptr<ScriptEngine> &holder = engineHolder();
    if (!holder) {
        auto *made = new ScriptEngine;
        made->setScriptDebuggerAttached(false);
        made->preLoad();
        made->scriptEngine()->evaluate(
            QString::fromUtf8(FixtureScript::read(QStringLiteral("tests/ui/scripts/settablecontroller.js"))));
        holder.reset(made);
    }
    return holder.get();
}

inline void release()
{
    engineHolder().reset();
}

inline Transaction *newTransaction(int id)
{
    auto *transaction = new Transaction;
    transaction->setTransactionID(id);
    return transaction;
}
} // namespace TransactionFixture

class FakeTransactionController : public TransactionController
{
    Q_OBJECT

public:
    explicit FakeTransactionController(int transactionId, QObject *parent = nullptr)
        : TransactionController(TransactionFixture::newTransaction(transactionId), TransactionFixture::engine(), parent)
    {
    }

    void setActive(bool active) { scriptObject().setProperty(QStringLiteral("active"), active); }
    // The script's wish for a window, said as a controller's script says it.
    void wantObserver(bool wants)
    {
        wantObserverQuietly(wants);
        emit needsObserverChanged(wants);
    }
    void wantObserverQuietly(bool wants) { setNeedsObserver(wants); }

    // Pairs (key, value) as steps carry their parameters and results.
    static QVariantList keyValues(const QList<QPair<QString, QString>> &pairs)
    {
        QVariantList list;
        for (const auto &pair : pairs) {
            QVariantMap map;
            map.insert(QStringLiteral("Key"), pair.first);
            map.insert(QStringLiteral("Value"), pair.second);
            list.append(map);
        }
        return list;
    }

    // A step of the given type with parameters (key, value), appended and made current.
    TransactionStep *addStep(TransactionStep::StepTypeEnum type, const QList<QPair<QString, QString>> &parameters = {})
    {
        TransactionStep *step = addPlannedStep(type, parameters);
        transaction()->setCurrentStep(step);
        return step;
    }

    // The same, appended only: a step of the plan not reached yet.
    TransactionStep *addPlannedStep(TransactionStep::StepTypeEnum type,
                                    const QList<QPair<QString, QString>> &parameters = {})
    {
        auto *step = new TransactionStep(transaction());
        step->setStepType(type);
        step->setStepParameters(keyValues(parameters));
        transaction()->addStep(step);
        return step;
    }

    // The transaction marked finished and the script saying so.
    void finish()
    {
        transaction()->setFinished(true);
        setActive(false);
        emit finished();
    }
};
