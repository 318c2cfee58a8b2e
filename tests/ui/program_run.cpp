/*
 * Prepares a child process's environment and reduces its port trace to the bare accesses, so that
 * tests can compare them exactly.
 */
#include "program_run.h"

namespace uitest {

QProcessEnvironment ProgramEnvironment(const QString& trace_file, const QString& driver) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LPTIO_DRIVER"), driver);
    environment.insert(QStringLiteral("LPTIO_TRACE"), trace_file);
    environment.remove(QStringLiteral("LPTIO_MAP"));
    return environment;
}

// "<microseconds> <R|W> <port> <value>": the time is no concern of the tests.
QStringList TraceAccesses(const QByteArray& trace) {
    QStringList accesses;
    for (const QString& line : QString::fromLatin1(trace).split('\n', Qt::SkipEmptyParts)) {
        // Keeps everything from the second field on: "12 R 0x037A 0x0C" becomes "R 0x037A 0x0C".
        accesses << line.section(' ', 1);
    }
    return accesses;
}

}  // namespace uitest
