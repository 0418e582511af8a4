// Step reply benchmark: how long one reply of the web service's "firstStep" or "nextStep" holds
// the GUI thread, from its text to the steps built and back to nothing: parsed within the reply
// bounds, converted into its NextTransactionStep with one object per step, read by a script as
// the package's controller reads it (`response.result.NextSteps`, which wraps every step for the
// script, then the first step's type), and deleted with the script's garbage collected. The
// rows are a reply as the service sends it (one step, the anchor), as many steps as a reply may
// list (empty, and carrying as many parameters as the value bound leaves them), and ten thousand
// empty steps (30 KB), which are refused. Each row runs in turn with the others, so all meet the
// same moments of a shared machine; it prints min/median/max in ms and the median against the
// anchor. Run on demand, on a Release build.

#include "bench/benchoutput.h"
#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/jsonhelper.h"
#include "core/servicemanager.h"
#include "scripting/scriptengine.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/transactionstepresponse.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScriptEngine>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The conversion the reply's HTTP answer triggers, called straight.
class BenchStepResponse : public TransactionStepResponse
{
public:
    using TransactionStepResponse::TransactionStepResponse;
    void convert(const QVariant &value) { finishWithVariantResult(value); }
};

QByteArray stepReply(int steps, int parametersPerStep)
{
    QByteArray reply("{\"NextSteps\":[");
    for (int s = 0; s < steps; ++s) {
        if (s)
            reply += ',';
        if (parametersPerStep < 0) {
            reply += "{}";
            continue;
        }
        reply += "{\"StepID\":" + QByteArray::number(s + 1) + ",\"StepType\":18,\"StepStatus\":1,\"StepParameters\":[";
        for (int p = 0; p < parametersPerStep; ++p)
            reply += (p ? "," : "") + QByteArray("{\"Key\":\"FileUrl") + QByteArray::number(p)
                + "\",\"Value\":\"/files/course.bin\"}";
        reply += "]}";
    }
    return reply + "],\"NextStepCount\":" + QByteArray::number(steps) + "}";
}

struct Row
{
    QString name;
    QByteArray reply;
    std::vector<double> ms;
};

// One GUI turn: the text parsed, the steps built and read by the script, the response and its
// steps deleted.
double oneTurn(QScriptEngine *script, const QByteArray &reply, bool *built)
{
    QElapsedTimer timer;
    timer.start();
    NextTransactionStepRequest request;
    {
        BenchStepResponse response(&request);
        QVariant value;
        const StatusResult refused = JsonHelper::parseReply(reply, QStringLiteral("Bench"), &value);
        if (refused.isNull())
            response.convert(value);
        *built = response.hasResult();
        if (*built) {
            script->globalObject().setProperty(QStringLiteral("response"), script->newQObject(&response));
            script->evaluate(QStringLiteral("var steps = response.result.NextSteps;\n"
                                            "steps.length > 0 ? steps[0].StepType : -1;"));
            script->evaluate(QStringLiteral("response = null; steps = null;"));
        }
    }
    script->collectGarbage();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Time one step reply from its text to its steps and back."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs of each row (default 21)."), QStringLiteral("n"),
                      QStringLiteral("21")});
    parser.process(app);
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());
    // The error table's texts, as the program has them; the refusals would be empty otherwise.
    ErrorProvider errors;
    ServiceManager manager;
    ScriptEngine engine;
    engine.setScriptDebuggerAttached(false);
    auto *registrar = new FerrowRegistrar(&engine);
    registrar->setServiceManager(&manager);
    engine.registrars.append(registrar);
    engine.preLoad();
    // The refusals' warnings would flood the terminal: the rows count, not the lines.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const int bound = TransactionStepResponse::MaximumStepsPerReply;
    // Within the value bound of 20000: each step is 1 value, 3 members, a list, and 3 values per
    // parameter, so four parameters a step keep a thousand steps at 17000 values.
    const int parametersPerStep = (JsonBounds().maximumValues / bound - 6) / 3;
    std::vector<Row> rows{
        {QStringLiteral("one step with 3 parameters (anchor)"), stepReply(1, 3), {}},
        {QStringLiteral("%1 empty steps (the bound)").arg(bound), stepReply(bound, -1), {}},
        {QStringLiteral("%1 steps with %2 parameters each").arg(bound).arg(parametersPerStep),
         stepReply(bound, parametersPerStep),
         {}},
        {QStringLiteral("10000 empty steps (refused)"), stepReply(10000, -1), {}},
    };
    QStringList outcomes;
    for (int run = 0; run < runs; ++run) {
        for (Row &row : rows) {
            bool built = false;
            row.ms.push_back(oneTurn(engine.scriptEngine(), row.reply, &built));
            if (run == 0)
                outcomes << (built ? QStringLiteral("built") : QStringLiteral("refused"));
        }
    }

    const double anchor = median(rows.front().ms);
    say(QStringLiteral("| reply | bytes | outcome | min ms | median ms | max ms | median / anchor |"));
    say(QStringLiteral("|---|---:|---|---:|---:|---:|---:|"));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        const auto range = std::minmax_element(row.ms.begin(), row.ms.end());
        say(QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
                .arg(row.name)
                .arg(row.reply.size())
                .arg(outcomes.value(int(i)))
                .arg(*range.first, 0, 'f', 2)
                .arg(median(row.ms), 0, 'f', 2)
                .arg(*range.second, 0, 'f', 2)
                .arg(anchor > 0 ? median(row.ms) / anchor : 0, 0, 'f', 1));
    }
    return 0;
}
