#pragma once

#include <QString>
#include <QStringList>
#include <QTest>

// The rows of a link's fault matrix: every fault, once with the program sending and once with it
// receiving, named "<link>, <fault>, program sends|receives".
inline void addFaultMatrixRows(const QString &link, const QStringList &faultNames)
{
    QTest::addColumn<int>("faultIndex");
    QTest::addColumn<bool>("programSends");
    for (int i = 0; i < faultNames.size(); ++i) {
        for (bool programSends : {true, false}) {
            QTest::newRow(qPrintable(
                QStringLiteral("%1, %2, program %3")
                    .arg(link, faultNames.at(i), programSends ? QStringLiteral("sends") : QStringLiteral("receives"))))
                << i << programSends;
        }
    }
}
