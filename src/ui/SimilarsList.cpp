// The Similars page's pair list: rows with thumbnails, selection, deletion, and the pair and hover previews.
#include <QVBoxLayout>

#include "ui/ToolMain.h"

namespace qf {

void TMainForm::BuildSimilarsListArea(QVBoxLayout*) {}

void TMainForm::PopulateSimilars(const TSimilarPairArr&) {}

void TMainForm::HidePreview() {}

} // namespace qf
