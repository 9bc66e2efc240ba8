// The conversion of the dialog, run by a worker object on its own thread: it is handed a
// request, reports its progress and ends with what the job wrote, through signals.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

#include "vorrel/job.h"

class DialogSeam;

// One conversion as the dialog asks for it. The paths are those of the fields when the job
// started; the status line reports them, whatever the fields hold later.
struct ConversionRequest {
    QString input;
    QString output;
    QString formatName;   // the format box's item, for the status line
    vorrel::JobOptions options;  // progress and cancelled are set by the worker
    QString refusal;      // of a batch: why this file is not converted (it would replace its input)
};

// A file the job wrote, with its size.
struct WrittenFile {
    QString path;
    qint64 size = 0;
};

// What a conversion came to.
struct ConversionOutcome {
    bool ok = false;
    bool cancelled = false;
    enum class Thrown { None, OutOfMemory, Other } thrown = Thrown::None;
    QString output;       // the output path of the request
    QString formatName;
    QString failure;      // the cause, for the status line and the message box
    QString truncation;   // the converter's words on a truncated input
    QStringList warnings; // in Japanese: textures not found or not copied, the report
    QStringList detail;   // the converter's warnings in its own words
    QString report;       // the report written, empty when none
    QList<WrittenFile> files;  // the output first, then its side files (.bin, images)
    qint64 totalSize() const;
};
Q_DECLARE_METATYPE(ConversionRequest)
Q_DECLARE_METATYPE(ConversionOutcome)

class ConversionWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int kBusy = -1;  // progress: busy, with no measure of how far

    explicit ConversionWorker(DialogSeam& seam);
    // Asks the running job to stop at its next progress step; callable from any thread.
    void requestCancel() { cancel_ = true; }
    // Clears a stop request before a job is handed over (from the dialog's thread, while
    // the worker is idle), so that a request made before the job starts is kept.
    void arm() { cancel_ = false; }

public slots:
    void run(const ConversionRequest& request);
    // Converts the files one after another; a stop ends the current one and skips the rest.
    void runBatch(const QList<ConversionRequest>& requests);

signals:
    void progress(int percent);  // of a batch: of the whole batch; or kBusy
    void finished(const ConversionOutcome& outcome);
    void itemFinished(int index, const ConversionOutcome& outcome);
    void batchFinished();

private:
    ConversionOutcome convert(const ConversionRequest& request, int index, int count);

    DialogSeam& seam_;
    std::atomic<bool> cancel_{false};
    std::atomic<int> shownPercent_{-1};
};

// The Japanese text of a failed job.
QString failureText(const vorrel::JobResult& result, const QString& outputPath);
// The system's cause of a failed read or write (strerror's text), in Japanese where known.
QString systemCause(const std::string& detail);
// "231.3 MB (231,311,108 バイト)": the size in decimal units, then in bytes.
QString sizeText(qint64 bytes);
