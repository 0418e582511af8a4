/*
 * Stores one step's state and announces each change by signal, even when the value is the same as
 * before. Parameters and results are separate lists that share one look-up and one entry format
 * through KeyValueList. Additions append to a list, while the list setters replace it whole.
 */
#include "transactions/model/transactionstep.h"

#include "core/zombiewatcher.h"
#include "transactions/model/keyvaluelist.h"

#include <QtDebug>

namespace {

// A miss returns a QVariant holding a text, not an invalid one, so isValid() cannot tell callers
// that the name was absent.
QVariant lookUp(const QVariantList &list, const QString &name, const char *warning)
{
    const int index = KeyValueList::indexOf(list, name);
    if (index < 0) {
        qWarning() << warning << name;
        return QVariant(QStringLiteral(""));
    }
    return KeyValueList::valueAt(list, index);
}

} // namespace

TransactionStep::TransactionStep(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}

void TransactionStep::setStepID(int id)
{
    m_stepId = id;
    emit stepIdChanged(id);
}

void TransactionStep::setStepType(StepTypeEnum type)
{
    m_stepType = type;
    emit stepTypeChanged(type);
}

void TransactionStep::setStepParameters(const QVariantList &parameters)
{
    m_stepParameters = parameters;
    emit stepParametersChanged(m_stepParameters);
}

void TransactionStep::setStepResults(const QVariantList &results)
{
    m_stepResults = results;
    emit stepResultsChanged(m_stepResults);
}

void TransactionStep::setStepStatus(StepStatusType status)
{
    m_stepStatus = status;
    emit stepStatusChanged(status);
}

void TransactionStep::setStepProgress(int progress)
{
    // Reporting 40 twice emits twice, and a transaction that owns the step counts both as
    // activity.
    m_stepProgress = progress;
    emit stepProgressChanged(progress);
}

void TransactionStep::setStatusDisplayType(const QString &displayType)
{
    m_statusDisplayType = displayType;
    emit statusDisplayTypeChanged(displayType);
}

QVariant TransactionStep::getStepParameter(const QString &name) const
{
    return lookUp(m_stepParameters, name, "TransactionStep::getStepParameter: no such parameter exists:");
}

QVariant TransactionStep::getStepResult(const QString &name) const
{
    return lookUp(m_stepResults, name, "TransactionStep::getStepResult: no such parameter exists:");
}

void TransactionStep::addStepParameter(const QString &name, const QVariant &value)
{
    // Adding a name with 1 and then with 2 leaves both entries, and getStepParameter still returns
    // 1; replacing a value takes setStepParameters.
    m_stepParameters.append(KeyValueList::entry(name, value));
    emit stepParametersChanged(m_stepParameters);
}

void TransactionStep::addStepResult(const QString &name, const QVariant &value)
{
    m_stepResults.append(KeyValueList::entry(name, value));
    emit stepResultsChanged(m_stepResults);
}
