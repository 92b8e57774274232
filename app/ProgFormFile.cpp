// TFormProgFrm: choosing and loading the update file.
#include "app/ProgForm.h"

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/SystemNames.h"
#include "package/UpdateFile.h"

#include <QFile>
#include <QFileInfo>

void TFormProgFrm::ActionOpenExecute(QObject*) {
    if (BitBtn1->Action() == ActionStop) {
        return; // a run is in progress: it keeps the package it started with until it ends
    }
    const QString chosen = ChooseFileIn(OpenDialog1);
    if (chosen.isEmpty()) {
        return;
    }
    OpenDialog1FileName = chosen;
    LoadUpdateFile();
    // A file chosen by the user brings both version checks back, whether or not it could be loaded.
    SetSoftwareOverride(false);
    SetHardwareOverride(false);
}

bool TFormProgFrm::LoadUpdateFile() {
    const QFileInfo file(OpenDialog1FileName);
    // The caption names the file before it is read, so a refused file is named too.
    setWindowTitle(Application::Title() + QStringLiteral(" - '") + file.fileName() + QStringLiteral("'"));

    UpdateFileResult result = ReadUpdateFile(EncodeName(OpenDialog1FileName));
    if (!result.Ok) {
        // A refused file changes nothing of the package, the lists, the path or the progress bar.
        ::ShowNotice(QString::fromUtf8(result.Error.c_str()));
        return true;
    }

    FileNameEdit->setText(file.absoluteFilePath());
    CLMemo->clear();
    for (const std::uint16_t revision : result.Package.HwRevisions) {
        CLMemo->addItem(
            QString::fromStdString(HardwareLine(result.Package.HwMajor, result.Package.HwMinor, revision)));
    }
    SCLMemo->clear();
    for (const std::uint16_t version : result.Package.SwVersions) {
        SCLMemo->addItem(QString::fromStdString(SoftwareLine(version)));
    }
    LoadedFile = {EncodeName(file.absoluteFilePath()), result.FileSize,
                  std::move(result.Sha256), result.PageCount};
    Package = std::move(result.Package);
    ProgressBar1->SetPosition(0);
    ProgressBar1->SetMax(result.PageCount);
    ProgressBar1->SetPosition(0);
    return false;
}
