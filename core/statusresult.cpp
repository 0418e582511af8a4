/*
 * Implements a nullable outcome whose fields sit in one shared copy-on-write block, while the
 * causes behind it form a chain owned level by level through m_inner. Setters mark the result
 * non-null before they write. Copying and assignment share the block but duplicate the chain. The
 * type is registered with Qt's meta-type system during static initialisation.
 */
#include "core/statusresult.h"

StatusResult::StatusResult() : d(new StatusResultData) { }

StatusResult::StatusResult(const StatusResult &other) : d(other.d)
{
    copyChainFrom(other);
}

StatusResult &StatusResult::operator=(const StatusResult &other)
{
    if (this == &other)
        return *this;
    // Copy the source's chain before dropping ours: the source may be a level of our own chain.
    StatusResult *newInner = nullptr;
    if (!other.isNull() && other.hasInnerResult())
        newInner = new StatusResult(*other.m_inner);
    // Take a reference to the data now as well: when the source is a level of our chain, the
    // delete below destroys it.
    QSharedDataPointer<StatusResultData> data = other.d;
    delete m_inner;
    m_inner = newInner;
    d = data;
    return *this;
}

StatusResult::~StatusResult()
{
    delete m_inner;
}

// Recurses through the copy constructor: copying A caused by B caused by C builds a new B, whose
// constructor builds a new C. A null level ends the copy.
void StatusResult::copyChainFrom(const StatusResult &other)
{
    if (!other.isNull() && other.hasInnerResult())
        m_inner = new StatusResult(*other.m_inner);
}

StatusResult StatusResult::innerResult() const
{
    if (m_inner)
        return *m_inner;
    return StatusResult();
}

void StatusResult::touch()
{
    d->isNull = false; // non-const access detaches first
}

void StatusResult::setIsSuccessful(bool successful)
{
    touch();
    d->isSuccessful = successful;
}

void StatusResult::setErrorCode(const QString &code)
{
    touch();
    d->errorCode = code;
}

void StatusResult::setErrorString(const QString &text)
{
    touch();
    d->errorString = text;
}

void StatusResult::setResultValue(const QVariant &value)
{
    touch();
    d->resultValue = value;
}

void StatusResult::setResultObject(QObject *object)
{
    touch();
    if (d->resultObject.data() != object)
        d->resultObject = object;
}

void StatusResult::setInnerResult(const StatusResult &inner)
{
    touch();
    StatusResult *copy = new StatusResult(inner); // deep copy before dropping (inner may be ours)
    delete m_inner;
    m_inner = copy;
}

void StatusResult::nullify()
{
    if (isNull())
        return;
    // A fresh block, not cleared fields, so copies sharing the old one keep their values.
    d = QSharedDataPointer<StatusResultData>(new StatusResultData);
    delete m_inner;
    m_inner = nullptr;
}

// Outermost code first: "A" caused by "B" gives [A, B]. This result's own code is included even
// when empty.
QStringList StatusResult::flattenErrorCodes() const
{
    QStringList codes;
    const StatusResult *level = this;
    codes << level->errorCode();
    while (level->hasInnerResult()) {
        level = level->m_inner;
        codes << level->errorCode();
    }
    return codes;
}

void registerStatusResultMetaType()
{
    qRegisterMetaType<StatusResult>("StatusResult");
}

namespace {
struct StatusResultMetaTypeRegistration
{
    StatusResultMetaTypeRegistration() { registerStatusResultMetaType(); }
} statusResultMetaTypeRegistration;
}
