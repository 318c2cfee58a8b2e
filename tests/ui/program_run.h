#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace uitest {

// This process's environment for running the program headless on `driver`
// with every port access traced to `trace_file`, and no LPTIO_MAP of the
// caller's.
QProcessEnvironment ProgramEnvironment(const QString& trace_file, const QString& driver);

// The accesses of a trace, "R 0x037A 0x0C" and so on, without the times.
QStringList TraceAccesses(const QByteArray& trace);

}  // namespace uitest
