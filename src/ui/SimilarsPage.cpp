// The Similars page's parameters and commands: building fingerprints, comparing them, compacting the
// similarity database, and the end of a fingerprint run.
#include <QVBoxLayout>

#include "ui/ToolMain.h"

namespace qf {

void TMainForm::BuildSimilarsTab() {
    auto* tab = new QVBoxLayout(TabSimilars);
    tab->setContentsMargins(0, 0, 0, 0);
    tab->setSpacing(0);
    BuildSimilarsTopPanel(tab);
    BuildSimilarsListArea(tab);
}

void TMainForm::BuildSimilarsTopPanel(QVBoxLayout*) {}

void TMainForm::LoadSimUI() {}

void TMainForm::FindSimilarsClick() {}

} // namespace qf
