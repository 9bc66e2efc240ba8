// Message boxes, file dialogs and the conversion hook go through this seam, so the dialog's
// commands run in tests without a person at the screen.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class DialogSeam {
public:
    enum class Icon { None, Exclamation };

    virtual ~DialogSeam();
    // A message box with an OK button and the application's name as caption.
    virtual void message(QWidget* parent, const QString& text, Icon icon);
    // A question whose buttons say what they do (`yes`, `no`); true for `yes`. No is the
    // default, and Escape answers it.
    virtual bool question(QWidget* parent, const QString& text, const QString& yes, const QString& no);
    // The texture question: replace or keep, with a check box "すべてに適用" that sets
    // `forAll` when ticked.
    virtual bool replaceQuestion(QWidget* parent, const QString& text, bool* forAll);
    // The file dialogs; false when the user cancels. The Open box starts in `folder` and
    // takes one file or several. The Save box starts at `path`, the proposed file, which
    // gets `suffix` when the user types a name without one. The folder box starts at `path`.
    virtual bool openFiles(QWidget* parent, const QString& filter, const QString& folder, QStringList* chosen);
    virtual bool saveFile(QWidget* parent, const QString& filter, const QString& suffix, QString* path);
    virtual bool chooseFolder(QWidget* parent, QString* path);
    // The details dialog: true when the user accepted it, with the new values in `settings`.
    virtual bool editDetails(QWidget* parent, struct DetailSettings& settings);
    // Runs inside the conversion's guarded block just before the job starts, on the
    // conversion's worker thread.
    virtual void beforeConversion() {}
};

// The seam used when no other is installed: real message boxes and file dialogs.
DialogSeam& defaultSeam();
