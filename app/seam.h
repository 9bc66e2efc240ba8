// Message boxes, file dialogs and the conversion hook go through this seam, so the dialog's
// commands run in tests without a person at the screen.
#pragma once

#include <QString>

class QWidget;

class DialogSeam {
public:
    enum class Icon { None, Exclamation };

    virtual ~DialogSeam();
    // A message box with an OK button and the application's name as caption.
    virtual void message(QWidget* parent, const QString& text, Icon icon);
    // A question with Yes and No buttons; true for Yes.
    virtual bool question(QWidget* parent, const QString& text);
    // The open and save file dialogs; false when the user cancels.
    virtual bool openFile(QWidget* parent, const QString& filter, QString* path);
    virtual bool saveFile(QWidget* parent, const QString& filter, QString* path);
    // The details dialog: true when the user accepted it, with the new values in `settings`.
    virtual bool editDetails(QWidget* parent, struct DetailSettings& settings);
    // Runs inside the convert command's guarded block just before the converter is built,
    // on the conversion's worker thread.
    virtual void beforeConversion() {}
};

// The seam used when no other is installed: real message boxes and file dialogs.
DialogSeam& defaultSeam();
