// The Duplicates page: groups of cached files with one content key, their selection and deletion.
#include "ui/ToolMain.h"

namespace qf {

void TMainForm::BuildDupesTab() {}

void TMainForm::OpenContainingFolder(const std::string& Path) {
    DesktopSeam->ShowInFolder(Path);
}

} // namespace qf
