// The cache maintenance of the Overview page: removing orphaned entries, compacting and clearing.
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "config/TextFormat.h"
#include "db/CacheDb.h"
#include "ui/DisplayFormat.h"
#include "ui/Strings.h"
#include "ui/ToolMain.h"

namespace qf {

void TMainForm::CleanupClick() {
    // The cleanup keeps the window alive by handling its events; a close meanwhile waits for it.
    TBusyScope busy(*this);
    if (!Ask(mtConfirmation, rsdlgcleanupconfirm) || CloseRequested()) return;
    CleanupCancel = false;
    BtnCleanup->setEnabled(false);
    SetStatus(rsstatuscleaning);
    QCoreApplication::processEvents();

    int32_t removed = 0;
    const bool cleaned = CleanOrphans(
        [this](int32_t done, int32_t total, const std::string& path) { CleanupProgress(done, total, path); },
        &CleanupCancel, removed);

    BtnCleanup->setEnabled(true);
    ProgressBar->setValue(0);
    ProgressLabel->clear();
    // The window is about to close: no statistics, no status, no dialog for a user who has left.
    if (CloseRequested()) return;
    RefreshStats();
    // A cleanup that could not read the cache, or whose deletes were refused, left orphans behind: reporting
    // its count alone would pass for a cache found clean.
    if (!cleaned) {
        SetStatus(Format(rsstatuscleanupfailed, removed));
        Tell(mtError, Format(rsdlgcleanupfailed, removed));
        return;
    }
    SetStatus(Format(rsstatuscleaned, removed));
    Tell(mtInformation, Format(rsdlgcleanupresult, removed));
}

void TMainForm::CleanupProgress(int32_t Done, int32_t Total, const std::string& Path) {
    if (Total > 0) ProgressBar->setValue(static_cast<int>(static_cast<int64_t>(Done) * 100 / Total));
    ProgressLabel->setText(WideToStr(Format("%d / %d — %s", Done, Total, PathDisplayText(Path))));
    QCoreApplication::processEvents();
}

void TMainForm::CompactClick() {
    TBusyScope busy(*this);
    SetStatus(rsstatuscompacting);
    QCoreApplication::processEvents();
    std::string err;
    const bool compacted = CompactDb(err);
    if (CloseRequested()) return;
    if (compacted) {
        RefreshStats();
        SetStatus(rsstatuscompacted);
    } else {
        Tell(mtError, err);
    }
}

void TMainForm::ClearDbClick() {
    TBusyScope busy(*this);
    if (!Ask(mtWarning, rsdlgclearconfirm)) return;
    std::string err;
    if (ClearDb(err)) {
        RefreshStats();
        SetStatus(rsstatuscleared);
        Tell(mtInformation, rsdlgclearsuccess);
    } else {
        Tell(mtError, err);
    }
}

} // namespace qf
