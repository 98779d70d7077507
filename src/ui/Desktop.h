// What the window asks of the desktop: a file shown in the file manager, a document opened with its default
// application. Tests replace it, so no test starts a file manager.
#pragma once

#include <memory>
#include <string>

class QUrl;

namespace qf {

// The file URL of a path: its bytes percent-encoded where they are not plain URL characters.
QUrl FileUrlOf(const std::string& Path);

class IDesktop {
public:
    virtual ~IDesktop() = default;
    // The file manager on the file's folder with the file selected; silent on every failure.
    virtual void ShowInFolder(const std::string& Path) = 0;
    // The document opened with the desktop's default application for it; silent on every failure.
    virtual void OpenDocument(const std::string& Path) = 0;
};

// The desktop's file manager over D-Bus (org.freedesktop.FileManager1), else the folder opened through the
// desktop; documents through the desktop's default applications.
std::shared_ptr<IDesktop> MakeDefaultDesktop();

} // namespace qf
