/*
 * Runs conversions for the dialog and puts their results into its language. run and runBatch both
 * go through convert, which hands the converter two callbacks, one that reads the stop flag and
 * one that emits progress, and gathers the result into a ConversionOutcome sent out by signal. The
 * stop flag and the last percentage shown are atomic members. The runs reset the percentage but
 * not the stop flag, which arm() must clear before a job is handed over.
 */
#include "conversionworker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "resources.h"
#include "seam.h"

// The cause arrives as text, without its errno value, so it is compared with strerror's text for
// each known error. strerror may follow the locale, which a fixed English string would not. Text
// that matches none is returned unchanged.
QString systemCause(const std::string& detail) {
    struct Known {
        int error;
        StatusText text;
    };
    static const Known known[] = {{ENOENT, StatusText::NoSuchFolder}, {EACCES, StatusText::NoPermission},
                                  {EPERM, StatusText::NoPermission},  {ENOSPC, StatusText::NoSpace},
                                  {EROFS, StatusText::ReadOnly},      {ENAMETOOLONG, StatusText::NameTooLong},
                                  {EISDIR, StatusText::IsAFolder}};
    for (const Known& k : known)
        if (detail == std::strerror(k.error)) return statusText(k.text);
    return QString::fromStdString(detail);
}

QString failureText(const vorrel::JobResult& c, const QString& outputPath) {
    using vorrel::ConversionFailure;
    const QString detail = QString::fromStdString(c.failureDetail);
    switch (c.failure) {
    case ConversionFailure::CannotOpen: {
        // ENOENT on the input means that the file is missing, while systemCause would word it as a
        // missing folder, which suits an output.
        QString cause = c.failureDetail == std::strerror(ENOENT) ? statusText(StatusText::NoSuchFile)
                                                                : systemCause(c.failureDetail);
        return statusText(StatusText::CannotOpenInput).arg(cause);
    }
    case ConversionFailure::NotAFile: return statusText(StatusText::NotAFile);
    case ConversionFailure::NotTrueSpace: return statusText(StatusText::NotTrueSpace);
    case ConversionFailure::UnknownExtension: return statusText(StatusText::UnknownExtension);
    case ConversionFailure::TooLarge: return statusText(StatusText::TooLarge);
    case ConversionFailure::BadText: {
        const int colon = detail.indexOf(QStringLiteral(": "));
        return statusText(StatusText::BadText).arg(detail.left(colon), detail.mid(colon + 2));
    }
    case ConversionFailure::AsciiScene: return statusText(StatusText::AsciiScene);
    case ConversionFailure::NoScene: return statusText(StatusText::NoScene);
    case ConversionFailure::TooDeep: return statusText(StatusText::TooDeep);
    case ConversionFailure::TooManyFrames: return statusText(StatusText::TooManyFrames);
    case ConversionFailure::CannotCreate:
    case ConversionFailure::CannotWrite:
        // One arg call with both values replaces the markers in a single pass, so a "%2" within
        // the path is not taken for a marker.
        return statusText(StatusText::CannotWriteOutput).arg(outputPath, systemCause(c.failureDetail));
    case ConversionFailure::Cancelled: return statusText(StatusText::Cancelled);
    default: return loadString(104);
    }
}

QString sizeText(qint64 bytes) {
    const QLocale english(QLocale::English);
    const QString exact = statusText(StatusText::Bytes).arg(english.toString(bytes));
    static const char* const units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) return exact;
    double value = double(bytes);
    int unit = -1;
    // The limit is 999.95 because one decimal is shown: 999,960 bytes would read "1000.0 kB" and
    // become "1.0 MB" instead. At least 1000 bytes get this far, so the loop runs once or more and
    // unit is a valid index afterwards. It stops at TB, whatever the size.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2 (%3)").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]), exact);
}

qint64 ConversionOutcome::totalSize() const {
    qint64 total = 0;
    for (const WrittenFile& f : files) total += f.size;
    return total;
}

ConversionWorker::ConversionWorker(DialogSeam& seam) : seam_(seam) {}

void ConversionWorker::run(const ConversionRequest& request) {
    // With -1 stored, the first percentage is emitted even when it is 0.
    shownPercent_ = -1;
    emit finished(convert(request, 0, 1));
}

// Emits one itemFinished per request, in order, for files converted, refused or skipped alike,
// then batchFinished, also for an empty list. A stop is tested before a refusal, so after a stop a
// refused file is reported as cancelled.
void ConversionWorker::runBatch(const QList<ConversionRequest>& requests) {
    shownPercent_ = -1;
    // The folders texture lookups read are listed once for the whole batch.
    const auto textureFolders = std::make_shared<vorrel::TextureFolders>();
    for (int i = 0; i < requests.size(); ++i) {
        ConversionOutcome outcome;
        if (cancel_) {
            // The files after a stop are not started.
            outcome.output = requests[i].output;
            outcome.cancelled = true;
            outcome.failure = statusText(StatusText::Cancelled);
        } else if (!requests[i].refusal.isEmpty()) {
            outcome.output = requests[i].output;
            outcome.failure = requests[i].refusal;
        } else {
            // Each output's folder is made, as the command-line tool does under --output-dir;
            // the folders made stay only when the file was written.
            QString made;
            // Walks up to the nearest folder that exists, leaving in `made` the topmost one that
            // is missing. For /out/a/b/cup.x with just /out present, it ends as /out/a. This has
            // to come before mkpath, after which the missing folders can no longer be told from
            // the old ones.
            for (QString folder = QFileInfo(requests[i].output).absolutePath(); !QFileInfo::exists(folder);
                 folder = QFileInfo(folder).absolutePath())
                made = folder;
            QDir().mkpath(QFileInfo(requests[i].output).absolutePath());
            ConversionRequest request = requests[i];
            request.options.textureFolders = textureFolders;
            outcome = convert(request, i, int(requests.size()));
            // Removes the new folders from the deepest up. rmdir takes empty folders only, so the
            // loop ends at one that holds anything. The length test ends it above `made`, since a
            // parent's path is shorter: /out has 4 characters, /out/a has 6.
            if (!outcome.ok && !made.isEmpty()) {
                for (QString folder = QFileInfo(requests[i].output).absolutePath();
                     folder.size() >= made.size() && QDir().rmdir(folder); folder = QFileInfo(folder).absolutePath()) {
                }
            }
        }
        emit itemFinished(i, outcome);
    }
    emit batchFinished();
}

ConversionOutcome ConversionWorker::convert(const ConversionRequest& request, int index, int count) {
    ConversionOutcome outcome;
    outcome.output = request.output;
    outcome.formatName = request.formatName;
    // A copy, so that the callbacks can be added while the request stays as it was given.
    vorrel::JobOptions options = request.options;
    options.cancelled = [this] { return cancel_.load(); };
    const bool gltf = options.format != vorrel::OutputFormat::X;
    options.progress = [this, index, count, gltf](vorrel::ConversionStage stage, std::uint64_t done,
                                                  std::uint64_t total) {
        // The share of the whole job, stage by stage: the scene's build 2-6 %, a glTF
        // document's build 6-90 %, the writing the rest; every stage tells how far it is, in
        // steps small enough that the bar never jumps more than 5 %.
        const double part = total ? std::min(1.0, double(done) / double(total)) : 0.0;
        int own = 0;
        switch (stage) {
        case vorrel::ConversionStage::Reading: own = 0; break;
        case vorrel::ConversionStage::Building: own = 2 + int(4 * part); break;
        case vorrel::ConversionStage::Converting: own = 6 + int(84 * part); break;
        // An X file's writing covers 6 to 99 % and a glTF's 90 to 99 %, so a single job shows 100
        // only at Done.
        case vorrel::ConversionStage::Writing: own = gltf ? 90 + int(9 * part) : 6 + int(93 * part); break;
        case vorrel::ConversionStage::Done: own = 100; break;
        }
        // Of a batch, the share of the files done and of this one.
        const int percent = (index * 100 + own) / count;
        // exchange stores the new value and returns the old one, so a percentage is not emitted
        // twice in a row. For the second of four files at 50 %, it is (100 + 50) / 4 = 37.
        if (percent != shownPercent_.exchange(percent)) emit progress(percent);
    };
    // The converter takes paths as bytes in the file system's encoding; decodeName turns the paths
    // it returns back into QStrings.
    const std::string input = QFile::encodeName(request.input).toStdString();
    const std::string output = QFile::encodeName(request.output).toStdString();
    // Side files are told from older ones of the same name by their time.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-2);
    try {
        // Inside the try, so an exception from the seam is recorded like one from the converter.
        seam_.beforeConversion();
        const vorrel::JobResult r = vorrel::runConversion(input, output, options);
        outcome.ok = r.ok;
        outcome.cancelled = r.failure == vorrel::ConversionFailure::Cancelled;
        if (!r.ok) outcome.failure = failureText(r, request.output);
        if (r.ok) {
            outcome.files << WrittenFile{request.output, qint64(r.outputSize)};
            if (options.format == vorrel::OutputFormat::Gltf) {
                const QFileInfo out(request.output);
                const QFileInfo bin(out.dir().filePath(out.completeBaseName() + QStringLiteral(".bin")));
                // A .bin left by an earlier run is not listed as written. `started` lies two
                // seconds back, which leaves room for file systems with coarse times.
                if (bin.isFile() && bin.lastModified() >= started) outcome.files << WrittenFile{bin.filePath(), bin.size()};
            }
            for (const vorrel::TextureOutcome& t : r.textures) {
                // Textures in another state, such as Kept, are not counted among the files
                // written.
                if (t.state != vorrel::TextureOutcome::State::Copied || t.target.empty()) continue;
                const QFileInfo copied(QFile::decodeName(t.target.c_str()));
                outcome.files << WrittenFile{copied.filePath(), copied.size()};
            }
        }
        // Filled whether or not the conversion succeeded.
        if (r.truncation.found)
            outcome.truncation = QStringLiteral("%1 is truncated: %2")
                                     .arg(request.input, QString::fromStdString(r.truncation.describe()));
        // The warnings in the interface's language; the converter's own words go to the
        // tooltip and the report.
        for (const vorrel::TextureOutcome& t : r.textures) {
            using State = vorrel::TextureOutcome::State;
            const QString stored = QString::fromStdString(t.stored);
            // glTF carries its textures itself: a missing one matters without the copy box.
            if (!options.copyTextures && options.format == vorrel::OutputFormat::X) continue;
            // A texture has one state, so it adds at most one warning; a copied one adds none.
            if (t.state == State::Missing) outcome.warnings << statusText(StatusText::TextureMissing).arg(stored);
            if (t.state == State::Kept)
                outcome.warnings << statusText(StatusText::TextureKept).arg(QFile::decodeName(t.target.c_str()));
            if (t.state == State::Refused)
                outcome.warnings << statusText(StatusText::TextureRefused).arg(QString::fromStdString(t.name));
            if (t.state == State::Failed)
                outcome.warnings << statusText(StatusText::TextureFailed)
                                        .arg(QFile::decodeName(t.source.c_str()), systemCause(t.detail));
        }
        for (const std::string& w : r.warnings) outcome.detail << QString::fromStdString(w);
        if (options.report && r.reportWritten) outcome.report = QFile::decodeName(r.reportPath.c_str());
        // After a stop, a report that was not written is no cause for a warning.
        if (options.report && !r.reportWritten && !outcome.cancelled)
            outcome.warnings << statusText(StatusText::ReportNotWritten)
                                    .arg(QFile::decodeName(r.reportPath.c_str()), systemCause(r.reportError));
    } catch (const std::bad_alloc&) {
        // Exceptions end here, since Qt does not support letting them leave a slot. Just the kind
        // is recorded; fields filled before the throw keep their values.
        outcome.thrown = ConversionOutcome::Thrown::OutOfMemory;
    } catch (...) {
        outcome.thrown = ConversionOutcome::Thrown::Other;
    }
    return outcome;
}
