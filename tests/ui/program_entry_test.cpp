#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "program_run.h"

// Runs the entry probe (the real entry body with a scripted operator) as a
// child process, on the offscreen platform and the simulated board, with
// the driver tracing every port access to a file.
class ProgramEntryTest : public QObject {
    Q_OBJECT

private slots:
    void ends_data();
    void ends();
    void bindingFailureIsShownAndEndsWith1();

private:
    struct Run {
        int exit_code = -1;
        QProcess::ExitStatus status = QProcess::CrashExit;
        QStringList output;
        QStringList trace;
    };
    static Run RunProbe(const QString& mode, const QString& driver);
};

ProgramEntryTest::Run ProgramEntryTest::RunProbe(const QString& mode, const QString& driver) {
    Run run;
    QTemporaryDir folder;
    if (!folder.isValid()) {
        return run;
    }
    const QString trace_file = folder.filePath(QStringLiteral("trace"));
    QProcess probe;
    probe.setProcessEnvironment(uitest::ProgramEnvironment(trace_file, driver));
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(TARNWICK_ENTRY_PROBE), {mode});
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    run.exit_code = probe.exitCode();
    run.status = probe.exitStatus();
    run.output =
        QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QFile trace(trace_file);
    if (trace.open(QIODevice::ReadOnly)) {
        run.trace = uitest::TraceAccesses(trace.readAll());
    }
    return run;
}

void ProgramEntryTest::ends_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("output");

    // Exit ends the process inside the handler: the entry never returns.
    QTest::newRow("File > Exit") << "exit" << QStringList{"relay 1 clicked"};
    QTest::newRow("closing the window")
        << "close" << QStringList{"relay 1 clicked", "entry returned 0"};
}

void ProgramEntryTest::ends() {
    QFETCH(QString, mode);
    QFETCH(QStringList, output);

    const Run run = RunProbe(mode, QStringLiteral("sim"));

    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.output, output);
    // Start-up, one latch of relay 1, and nothing on the way out.
    const QStringList accesses{
        "R 0x037A 0x0C", "W 0x037A 0xDF",                                   // start-up
        "W 0x0378 0x01", "R 0x037A 0xDF", "W 0x037A 0xDE", "W 0x037A 0xDF"  // relay 1 on
    };
    QCOMPARE(run.trace, accesses);
}

void ProgramEntryTest::bindingFailureIsShownAndEndsWith1() {
    const Run run = RunProbe(QStringLiteral("exit"), QStringLiteral("no-such-driver"));

    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exit_code, 1);
    QCOMPARE(run.output.size(), 2);
    // Titled with the application's title: the probe is "Tarnwick.probe".
    QVERIFY2(run.output[0].startsWith("message: Tarnwick | "), qPrintable(run.output[0]));
    QVERIFY2(run.output[0].contains("LPTIO_DRIVER"), qPrintable(run.output[0]));
    QCOMPARE(run.output[1], QStringLiteral("entry returned 1"));
    QVERIFY(run.trace.isEmpty());
}

QTEST_GUILESS_MAIN(ProgramEntryTest)
#include "program_entry_test.moc"
