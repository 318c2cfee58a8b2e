#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "program_run.h"
#include "trace_fifo.h"

namespace {

using uitest::ProgramEnvironment;
using uitest::TraceAccesses;

const QStringList kStartUp{"R 0x037A 0x0C", "W 0x037A 0xDF"};
const QStringList kRelay1On{"W 0x0378 0x01", "R 0x037A 0xDF", "W 0x037A 0xDE", "W 0x037A 0xDF"};
constexpr int kWaitMs = 30000;
constexpr std::chrono::milliseconds kWait{kWaitMs};

// Waits until `ready` holds, `process` ended or the time is up.
bool WaitUntil(QProcess& process, const std::function<bool()>& ready) {
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (process.state() == QProcess::NotRunning || waited.elapsed() > kWaitMs) {
            return false;
        }
        process.waitForReadyRead(20);
    }
    return true;
}

}  // namespace

// SIGTERM, SIGINT and SIGHUP end the program as closing the window does,
// never in the middle of a latch. The real program (or the real entry with
// a scripted operator) on the simulated board, tracing every port access.
class ProgramSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void endsAtOnceWhenIdle_data();
    void endsAtOnceWhenIdle();
    void latchRunningAtTheSignalFinishesAndNothingAfter();
    void endsWhileAMessageIsOpen();
};

void ProgramSignalsTest::endsAtOnceWhenIdle_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void ProgramSignalsTest::endsAtOnceWhenIdle() {
    QFETCH(int, signal);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString trace = folder.filePath(QStringLiteral("trace"));
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(trace, QStringLiteral("sim")));
    program.start(QStringLiteral(TARNWICK_PROGRAM));
    QVERIFY(program.waitForStarted());
    // Started up: the control register has been set up.
    QVERIFY(WaitUntil(program, [&] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) && TraceAccesses(file.readAll()).size() >= 2;
    }));

    QCOMPARE(kill(static_cast<pid_t>(program.processId()), signal), 0);

    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(TraceAccesses(file.readAll()), kStartUp);
}

void ProgramSignalsTest::latchRunningAtTheSignalFinishesAndNothingAfter() {
    // The trace is a FIFO read here as the program writes it, so the signal
    // goes out as soon as the strobe bit has been cleared: inside the 50 ms.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    testsupport::TraceFifo trace(folder.filePath(QStringLiteral("trace")).toStdString());
    QProcess probe;
    probe.setProcessEnvironment(
        ProgramEnvironment(QString::fromStdString(trace.Path().string()), QStringLiteral("sim")));
    probe.start(QStringLiteral(TARNWICK_ENTRY_PROBE), {QStringLiteral("queued")});
    QVERIFY(probe.waitForStarted());

    QVERIFY(trace.ReadUntil([](std::string_view line) { return line.ends_with(" W 0x037A 0xDE"); },
                            kWait));
    QCOMPARE(kill(static_cast<pid_t>(probe.processId()), SIGTERM), 0);
    QVERIFY(trace.ReadToEnd(kWait));

    QVERIFY(probe.waitForFinished(kWaitMs));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // The whole latch of relay 1, strobe bit set again; relay 2's click,
    // queued behind it, never handled.
    QStringList accesses;
    for (const std::string& access : trace.Accesses()) {
        accesses << QString::fromStdString(access);
    }
    QCOMPARE(accesses, kStartUp + kRelay1On);
    QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
             (QStringList{"relay 1 clicked", "entry returned 0"}));
}

void ProgramSignalsTest::endsWhileAMessageIsOpen() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString trace = folder.filePath(QStringLiteral("trace"));
    QProcess probe;
    probe.setProcessEnvironment(ProgramEnvironment(trace, QStringLiteral("sim")));
    probe.start(QStringLiteral(TARNWICK_ENTRY_PROBE), {QStringLiteral("message")});
    QVERIFY(probe.waitForStarted());
    QByteArray output;
    QVERIFY(WaitUntil(probe, [&] {
        output += probe.readAllStandardOutput();
        return output.contains("message: ");
    }));

    QCOMPARE(kill(static_cast<pid_t>(probe.processId()), SIGTERM), 0);

    QVERIFY(probe.waitForFinished(kWaitMs));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    output += probe.readAllStandardOutput();
    const QStringList lines = QString::fromLocal8Bit(output).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].endsWith("Parallel port address is at $378, $278 or $3BC"),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("entry returned 0"));
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(TraceAccesses(file.readAll()), kStartUp + kRelay1On);
}

QTEST_GUILESS_MAIN(ProgramSignalsTest)
#include "program_signals_test.moc"
